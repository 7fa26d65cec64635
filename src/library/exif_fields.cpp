/*
 * Locates the TIFF block in a JPEG and decodes single directory entries from it. A caller takes
 * the block from find_exif_tiff_block, looks up a tag with find_tiff_entry and hands the entry to
 * the reader for its type; those readers fetch their raw bytes through read_tiff_value_bytes.
 * Stored offsets count from the start of the block, so the same block must be passed throughout.
 * The caller also supplies the byte order, because nothing here takes it from the TIFF header.
 */
#include "library/exif_fields.h"
#include "platform/text_encoding.h"

#include <cmath>
#include <cstring>

namespace lumivora::library {

namespace {

// Does no bounds check: four bytes must be readable at `p`. The bytes 00 00 01 02 give 258 in
// big-endian order.
std::uint32_t decode_u32(const unsigned char* p, bool little_endian) {
  return little_endian
             ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24)
             : (std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24);
}

std::uint16_t decode_u16(const unsigned char* p, bool little_endian) {
  return little_endian ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[1] | p[0] << 8);
}

// Bytes per value of the TIFF types we read; 0 for the others.
std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 7:
      return 1;
    case 3:
      return 2;
    case 4:
    case 9:
      return 4;
    case 5:
    case 10:
      return 8;
    default:
      return 0;
  }
}

// These markers have no length field after them, so the segment walk must not try to read one.
// 0x00 is the stuffed byte after a data 0xFF, and 0xD0 to 0xD7 are restart markers.
bool is_bare_marker(unsigned char marker) {
  return marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

std::optional<double> finite_quotient(double numerator, double denominator) {
  if (denominator == 0) return std::nullopt;
  double value = numerator / denominator;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint16_t> read_u16(Bytes block, std::size_t offset, bool little_endian) {
  // The offset is compared first, so the subtraction cannot wrap below zero.
  if (offset > block.size() || block.size() - offset < 2) return std::nullopt;
  return decode_u16(block.data() + offset, little_endian);
}

std::optional<std::uint32_t> read_u32(Bytes block, std::size_t offset, bool little_endian) {
  if (offset > block.size() || block.size() - offset < 4) return std::nullopt;
  return decode_u32(block.data() + offset, little_endian);
}

std::optional<Bytes> find_exif_tiff_block(Bytes jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  // `pos` never passes the end of the stream, which keeps this subtraction valid; the length check
  // below preserves that.
  while (jpeg.size() - pos >= 2) {
    if (jpeg[pos] != 0xFF) {
      ++pos;
      continue;
    }
    while (pos < jpeg.size() && jpeg[pos] == 0xFF) ++pos;
    if (pos >= jpeg.size()) return std::nullopt;
    const unsigned char marker = jpeg[pos++];
    if (is_bare_marker(marker)) continue;
    if (marker == 0xD9) return std::nullopt;
    // The length is big-endian whatever the TIFF byte order, and counts its own two bytes. A
    // length of 16 leaves a payload of 14, of which 8 follow the Exif signature.
    auto length = read_u16(jpeg, pos, false);
    if (!length || *length < 2 || *length > jpeg.size() - pos) return std::nullopt;
    const std::size_t payload = pos + 2, payload_size = *length - 2u;
    // An APP1 segment with another signature is stepped over like any other, and the search goes
    // on.
    if (marker == 0xE1 && payload_size >= 6 && std::memcmp(jpeg.data() + payload, "Exif\0\0", 6) == 0)
      return jpeg.subspan(payload + 6, payload_size - 6);
    // Compressed image data follows the start-of-scan segment, so the search ends here.
    if (marker == 0xDA) return std::nullopt;
    pos += *length;
  }
  return std::nullopt;
}

std::optional<TiffEntry> find_tiff_entry(Bytes block, std::uint32_t ifd_offset, std::uint16_t tag, bool little_endian) {
  auto count = read_u16(block, ifd_offset, little_endian);
  if (!count) return std::nullopt;
  // Entry i starts at ifd_offset + 2 + 12 * i: with the directory at 8, the third is at 34.
  std::size_t entry = std::size_t(ifd_offset) + 2;
  for (unsigned i = 0; i < *count; ++i, entry += 12) {
    if (entry > block.size() || block.size() - entry < 12) return std::nullopt;
    const unsigned char* p = block.data() + entry;
    if (decode_u16(p, little_endian) != tag) continue;
    TiffEntry found;
    found.type = decode_u16(p + 2, little_endian);
    found.count = decode_u32(p + 4, little_endian);
    // Kept undecoded, because the entry's size decides whether these bytes are the value or an
    // offset to it.
    std::memcpy(found.value_field.data(), p + 8, 4);
    return found;
  }
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> read_tiff_value_bytes(Bytes block, const TiffEntry& entry,
                                                                bool little_endian) {
  const std::size_t unit = type_size(entry.type);
  if (unit == 0) return std::nullopt;
  // Widened to 64 bits first, as a 32-bit count times 8 can exceed 32 bits.
  const std::uint64_t size = std::uint64_t(entry.count) * unit;
  // Up to four bytes are stored in the entry itself. Two SHORTs fit; three need 6 bytes and lie
  // elsewhere in the block.
  if (size <= 4) return std::vector<unsigned char>(entry.value_field.begin(), entry.value_field.begin() + size);
  const std::uint64_t offset = decode_u32(entry.value_field.data(), little_endian);
  if (offset + size > block.size()) return std::nullopt;
  return std::vector<unsigned char>(block.begin() + offset, block.begin() + offset + size);
}

std::optional<std::string> read_tiff_ascii(Bytes block, const TiffEntry& entry, bool little_endian) {
  if (entry.type != 2 || entry.count == 0) return std::nullopt;
  auto bytes = read_tiff_value_bytes(block, entry, little_endian);
  if (!bytes) return std::nullopt;
  // The text ends at the first NUL or, without one, at the full count.
  std::size_t end = 0;
  while (end < bytes->size() && (*bytes)[end] != 0) ++end;
  std::string text = platform::utf8_lossy(Bytes(bytes->data(), end));
  const char* blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::nullopt;
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::uint32_t> read_tiff_integer(Bytes block, const TiffEntry& entry, bool little_endian) {
  if (entry.count == 0 || (entry.type != 3 && entry.type != 4)) return std::nullopt;
  auto bytes = read_tiff_value_bytes(block, entry, little_endian);
  if (!bytes) return std::nullopt;
  // Only the first value is used. A nonzero count guarantees enough bytes for it.
  if (entry.type == 3) return read_u16(*bytes, 0, little_endian);
  return read_u32(*bytes, 0, little_endian);
}

std::optional<double> read_tiff_rational(Bytes block, const TiffEntry& entry, bool little_endian) {
  if (entry.type != 5 || entry.count == 0) return std::nullopt;
  auto bytes = read_tiff_value_bytes(block, entry, little_endian);
  if (!bytes || bytes->size() < 8) return std::nullopt;
  return finite_quotient(decode_u32(bytes->data(), little_endian), decode_u32(bytes->data() + 4, little_endian));
}

std::optional<double> read_tiff_srational(Bytes block, const TiffEntry& entry, bool little_endian) {
  if (entry.type != 10 || entry.count == 0) return std::nullopt;
  auto bytes = read_tiff_value_bytes(block, entry, little_endian);
  if (!bytes || bytes->size() < 8) return std::nullopt;
  // The bits are reinterpreted as signed: FFFFFFFF over 3 is -1 / 3, not a huge positive number.
  auto numerator = static_cast<std::int32_t>(decode_u32(bytes->data(), little_endian));
  auto denominator = static_cast<std::int32_t>(decode_u32(bytes->data() + 4, little_endian));
  return finite_quotient(numerator, denominator);
}

}  // namespace lumivora::library
