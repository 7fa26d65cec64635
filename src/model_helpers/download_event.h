#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// Progress messages of the updater plugin's download commands.
namespace lumivora::model_helpers {

struct DownloadStarted {
  std::optional<std::uint64_t> content_length;  // null when the server gave none
};
struct DownloadProgress {
  std::uint64_t chunk_length = 0;
};
struct DownloadFinished {};

using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;

// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":N}},
// {"event":"Finished"}
std::string download_event_to_json(const DownloadEvent& event);

}  // namespace lumivora::model_helpers
