#pragma once
// The picture a snapshot sends as a data URL, checked before anything is written.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "models/failure.h"

namespace lumivora::commands {

inline constexpr std::size_t kMaxSnapshotBytes = 67108864;
inline constexpr std::size_t kMaxSnapshotBase64 = 89478489;
inline constexpr const char* kSnapshotTooLarge = "Snapshot data is larger than 64 MB.";
// The snapshot command's JSON body: the longest data URL the checks below
// take, with room to spare for the other arguments, so that a picture too
// large meets the command's own message rather than the front door's.
inline constexpr std::uint64_t kMaxSnapshotRequestBody = std::uint64_t{96} << 20;

// Strict RFC 4648 Base64: canonical padding, no stray bits, no white space.
Outcome<std::vector<std::uint8_t>> decode_canonical_base64(std::string_view text);
Outcome<std::vector<std::uint8_t>> decode_snapshot_data(std::string_view data_url, std::string_view format);

}  // namespace lumivora::commands
