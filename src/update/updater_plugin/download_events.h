#pragma once
// The progress messages of the plugin's downloads, as the caller's channel
// receives them: {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}} and {"event":"Finished"}.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lumivora::updater_plugin {

struct DownloadStarted {
  std::optional<std::uint64_t> content_length;  // as the server declared it
};
struct DownloadProgress {
  std::uint64_t chunk_length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

std::string started_event_data(std::optional<std::uint64_t> content_length);
std::string progress_event_data(std::uint64_t chunk_length);
std::string download_event_to_json(const DownloadEvent& event);

// A Content-Length text read as the plugin reports it: visible ASCII, an
// optional "+", then decimal digits only, within 64 bits; none otherwise.
std::optional<std::uint64_t> declared_length(std::string_view text);

}  // namespace lumivora::updater_plugin
