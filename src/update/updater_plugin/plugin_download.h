#pragma once
// The plugin's download of an update's installer: one HTTPS GET whose body
// is gathered in memory (at most kMaxDownloadBytes), each chunk reported as
// it arrives and the end of the body once it is in. The caller checks the
// signature before it keeps anything.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater_plugin/release_check.h"

namespace lumivora::updater_plugin {

inline constexpr std::uint64_t kMaxDownloadBytes = 1073741824;
// When the client's abandon hook ends the request.
inline constexpr const char* kDownloadCancelledText = "The update download was cancelled";

struct DownloadCallbacks {
  std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> declared_length)> on_chunk;
  std::function<void()> on_end;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;  // names lower-cased

// `headers`, when given, replace the update's; `timeout` bounds the whole
// request, body included.
std::expected<std::string, UpdatePluginError> download_update_bytes(const Update& update,
                                                                    const std::optional<HeaderList>& headers,
                                                                    std::optional<std::chrono::milliseconds> timeout,
                                                                    const DownloadCallbacks& callbacks);

}  // namespace lumivora::updater_plugin
