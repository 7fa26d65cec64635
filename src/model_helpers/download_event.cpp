/*
 * Turns one updater download event into JSON text by testing the variant's alternatives in turn,
 * the last branch standing for the one left over.
 */
#include "model_helpers/download_event.h"

#include "json/writer.h"

namespace lumivora::model_helpers {

std::string download_event_to_json(const DownloadEvent& event) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("event");
  if (const auto* started = std::get_if<DownloadStarted>(&event)) {
    w.string("Started");
    w.key("data"), w.begin_object();
    w.key("contentLength");
    // The test is on the optional, not its number, so a known length of 0 is written as 0 and not
    // null.
    if (started->content_length) w.uint(*started->content_length);
    else w.null();
    w.end_object();
  } else if (const auto* progress = std::get_if<DownloadProgress>(&event)) {
    w.string("Progress");
    w.key("data"), w.begin_object();
    w.key("chunkLength"), w.uint(progress->chunk_length);
    w.end_object();
  } else {
    w.string("Finished");
  }
  w.end_object();
  return out;
}

}  // namespace lumivora::model_helpers
