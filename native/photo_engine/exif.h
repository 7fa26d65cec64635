// Exif (TIFF) directories: read the orientation and the tags a render copies,
// and write a fresh Exif block for an output JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumivora::photo_engine {

// One directory entry. The value bytes are held big-endian whatever the
// source's byte order, so entries can be written into any new block.
struct ExifEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;
};

struct ExifDirectories {
  std::vector<ExifEntry> primary;  // IFD0
  std::vector<ExifEntry> exif;     // the Exif sub-directory
  std::vector<ExifEntry> gps;      // the GPS sub-directory
  bool has_gps = false;
};

enum : std::uint16_t {
  kExifTypeByte = 1,
  kExifTypeAscii = 2,
  kExifTypeShort = 3,
  kExifTypeLong = 4,
  kExifTypeRational = 5,
  kExifTypeSByte = 6,
  kExifTypeUndefined = 7,
  kExifTypeSShort = 8,
  kExifTypeSLong = 9,
  kExifTypeSRational = 10,
  kExifTypeFloat = 11,
  kExifTypeDouble = 12,
  kExifTypeIfd = 13
};

// Parses a TIFF structure ("II*\0" or "MM\0*" at the start). Broken offsets
// drop the entry or directory they belong to; nothing outside the span is read.
std::optional<ExifDirectories> parse_exif(std::span<const std::uint8_t> tiff);

// The orientation rule: the first block whose IFD0 orientation is 1..8 gives
// it; a value of 0 or above 8 moves on to the next block; a negative signed
// value or a value of another type ends the search with 1.
std::uint16_t exif_orientation(std::span<const std::span<const std::uint8_t>> tiff_blocks);
std::uint16_t exif_orientation(std::span<const std::uint8_t> tiff);

struct OutputExif {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool counts_as_srgb = true;
};

// A big-endian TIFF block with the copied tags of the source (17 tags and the
// whole GPS directory) and fresh orientation, size and colour-space tags.
// Returns the block without the GPS directory when it would not fit max_size.
std::optional<std::vector<std::uint8_t>> build_output_exif(const ExifDirectories* source, const OutputExif& output,
                                                           std::size_t max_size);

}  // namespace lumivora::photo_engine
