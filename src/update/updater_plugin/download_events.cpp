/*
 * Turns download events into the JSON text for the caller's channel and reads a Content-Length
 * text as a number. The JSON is joined by hand, which needs no escaping because only decimal
 * numbers or null are inserted.
 */
#include "updater_plugin/download_events.h"

#include <charconv>

namespace lumivora::updater_plugin {

std::string started_event_data(std::optional<std::uint64_t> content_length) {
  return "{\"contentLength\":" + (content_length ? std::to_string(*content_length) : std::string("null")) + "}";
}

std::string progress_event_data(std::uint64_t chunk_length) {
  return "{\"chunkLength\":" + std::to_string(chunk_length) + "}";
}

std::string download_event_to_json(const DownloadEvent& event) {
  if (const auto* started = std::get_if<DownloadStarted>(&event))
    return R"({"event":"Started","data":)" + started_event_data(started->content_length) + "}";
  if (const auto* progress = std::get_if<DownloadProgress>(&event))
    return R"({"event":"Progress","data":)" + progress_event_data(progress->chunk_length) + "}";
  return R"({"event":"Finished"})";
}

std::optional<std::uint64_t> declared_length(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 || c > 0x7e) && c != '\t') return std::nullopt;
  // from_chars takes no plus sign, so one is dropped here: "+42" gives 42, while "++42" gives
  // none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12a" parses but stops early, and 18446744073709551616 is out of range.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumivora::updater_plugin
