// The Exif and ICC segments a stitched photo takes over from the camera's JPEG.
#include <cstring>

#include "insta360_photo/panorama_jpeg.h"

namespace lumivora::panorama_jpeg {
namespace {

constexpr std::uint8_t kIccMarker[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

std::uint32_t read32(const Bytes& b, std::size_t at, bool little) {
  // The top byte is widened first, because shifting it by 24 as an int could reach the sign bit.
  // Callers check the bounds.
  if (little) return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
std::uint16_t read16(const Bytes& b, std::size_t at, bool little) {
  return static_cast<std::uint16_t>(little ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1]);
}

// Zeroes IFD0's link to the next directory, which holds the embedded thumbnail
// of the camera's own picture: it would not match the panorama.
void cut_thumbnail_link(Bytes& tiff) {
  if (tiff.size() < 8) return;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M') little = false;
  else return;
  // Offsets count from the start of the TIFF data. They are kept in 64 bits so that the additions
  // below can't wrap past the size checks.
  const std::uint64_t ifd0 = read32(tiff, 4, little);
  if (ifd0 + 2 > tiff.size()) return;
  // A directory is a 2-byte entry count, 12 bytes an entry, then the 4-byte link: at offset 8 with
  // 10 entries, the link lies at 130.
  const std::uint64_t link = ifd0 + 2 + std::uint64_t{read16(tiff, ifd0, little)} * 12;
  if (link + 4 > tiff.size()) return;
  std::memset(tiff.data() + link, 0, 4);
}

}  // namespace

JpegMetadataSegments read_jpeg_metadata_segments(std::span<const std::uint8_t> source) {
  JpegMetadataSegments found;
  if (source.size() <= 5 || source[0] != 0xFF || source[1] != 0xD8) return found;
  std::size_t at = 2;
  // `at` never passes the end, so this subtraction can't wrap.
  while (source.size() - at >= 4) {
    if (source[at] != 0xFF) break;
    const std::uint8_t marker = source[at + 1];
    if (marker == 0xFF) {
      // A fill byte: moving by one lets the second 0xFF serve as the next marker's lead.
      at += 1;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::size_t length = (std::size_t{source[at + 2]} << 8) | source[at + 3];
    // The length includes its own two bytes. A segment running past the end stops the walk but
    // keeps what was found before it.
    if (length < 2 || at + 2 + length > source.size()) break;
    auto payload = source.subspan(at + 4, length - 2);
    // Only the first Exif segment is taken.
    if (marker == 0xE1 && !found.exif && payload.size() > 5 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
      Bytes tiff(payload.begin() + 6, payload.end());
      cut_thumbnail_link(tiff);
      found.exif = std::move(tiff);
    } else if (marker == 0xE2 && payload.size() > 11 && std::memcmp(payload.data(), kIccMarker, 12) == 0) {
      // Kept with its marker and sequence bytes, so that it can be written back unchanged.
      found.icc_segments.emplace_back(payload.begin(), payload.end());
    }
    at += 2 + length;
  }
  return found;
}

}  // namespace lumivora::panorama_jpeg
