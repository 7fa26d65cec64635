#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "models/failure.h"

struct stat;

namespace lumivora::library {

// File-system facts that stand for one version of one file; no content is read.
struct PhotoFileStamp {
  std::uint64_t size_bytes = 0;
  std::int64_t modified_at_ms = 0;
  std::uint64_t device_id = 0;  // both 0 when the file identity is unknown
  std::uint64_t inode = 0;
};

// Reads the stamp of the file at `path` (links followed). A failing identity
// query is not an error: it gives (0, 0) and one diagnostic line.
Outcome<PhotoFileStamp> read_photo_file_stamp(const std::string& path);

// The stamp from a stat already made and the folder's volume number.
PhotoFileStamp stamp_from_stat(const struct ::stat& st, std::uint64_t volume_serial);

// Lower-case hex SHA-256 of the four fields, each 8 bytes little-endian.
std::string photo_fingerprint(const PhotoFileStamp& stamp);
// The same text in place, for a rescan that only looks it up.
using FingerprintText = std::array<char, 64>;
FingerprintText photo_fingerprint_text(const PhotoFileStamp& stamp);

}  // namespace lumivora::library
