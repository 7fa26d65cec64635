#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Bounds-checked readers of the Exif TIFF block of a JPEG stream. Every reader
// answers nothing for data it cannot use and never reads outside its buffer.
namespace lumivora::library {

using Bytes = std::span<const unsigned char>;

struct TiffEntry {
  std::uint32_t count = 0;
  std::uint16_t type = 0;
  std::array<unsigned char, 4> value_field{};
};

// The TIFF block of the first APP1 "Exif" segment before the image data.
std::optional<Bytes> find_exif_tiff_block(Bytes jpeg);

std::optional<TiffEntry> find_tiff_entry(Bytes block, std::uint32_t ifd_offset, std::uint16_t tag, bool little_endian);
std::optional<std::vector<unsigned char>> read_tiff_value_bytes(Bytes block, const TiffEntry& entry,
                                                                bool little_endian);
std::optional<std::string> read_tiff_ascii(Bytes block, const TiffEntry& entry, bool little_endian);
std::optional<std::uint32_t> read_tiff_integer(Bytes block, const TiffEntry& entry, bool little_endian);
std::optional<double> read_tiff_rational(Bytes block, const TiffEntry& entry, bool little_endian);
std::optional<double> read_tiff_srational(Bytes block, const TiffEntry& entry, bool little_endian);

// Unsigned integers at `offset` in the block's byte order; nothing when out of bounds.
std::optional<std::uint16_t> read_u16(Bytes block, std::size_t offset, bool little_endian);
std::optional<std::uint32_t> read_u32(Bytes block, std::size_t offset, bool little_endian);

}  // namespace lumivora::library
