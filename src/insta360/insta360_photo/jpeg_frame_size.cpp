/*
 * Finds a JPEG's dimensions by walking its markers up to the frame header, without decoding or
 * loading the file. Cursor skips payloads by moving its position only, so a skip past the end
 * shows up as a failed read at the next marker.
 */
#include <array>

#include "insta360_photo/insp_photo.h"

namespace lumivora::insta360_photo {
namespace {

// Sequential reads over a random-access source; any short read ends the walk.
class Cursor {
 public:
  explicit Cursor(const video::ByteSource& source) : source_(source) {}
  std::optional<std::uint8_t> byte() {
    std::array<std::uint8_t, 1> b{};
    if (!source_.read_exact(at_, b)) return std::nullopt;
    ++at_;
    return b[0];
  }
  std::optional<std::uint32_t> be16() {
    auto hi = byte();
    if (!hi) return std::nullopt;
    auto lo = byte();
    if (!lo) return std::nullopt;
    return (std::uint32_t{*hi} << 8) | *lo;
  }
  void skip(std::uint64_t n) { at_ += n; }

 private:
  const video::ByteSource& source_;
  std::uint64_t at_ = 0;
};

// 0xC4, 0xC8 and 0xCC lie in the same range but don't start a frame.
bool is_start_of_frame(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

std::optional<PictureSize> read_jpeg_dimensions(const video::ByteSource& source) {
  Cursor in(source);
  if (in.byte() != 0xFF || in.byte() != 0xD8) return std::nullopt;
  constexpr int kMaxSteps = 4095;
  for (int stepped = 0;;) {
    auto lead = in.byte();
    // An empty optional also compares unequal to 0xFF, so the end of the data stops the walk here
    // too.
    if (lead != 0xFF) return std::nullopt;
    auto marker = in.byte();
    while (marker == 0xFF) marker = in.byte();
    if (!marker) return std::nullopt;
    // These markers have no length field; reading one would swallow the next marker.
    const bool bare = *marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD8);
    // Bounds the walk over long runs of markers: the 4096th skipped one gives up.
    if (bare || (*marker != 0xD9 && *marker != 0xDA && !is_start_of_frame(*marker)))
      if (++stepped > kMaxSteps) return std::nullopt;
    if (bare) continue;
    if (*marker == 0xD9 || *marker == 0xDA) return std::nullopt;
    auto length = in.be16();
    if (!length || *length < 2) return std::nullopt;
    if (is_start_of_frame(*marker)) {
      auto precision = in.byte();
      // A frame header stores height before width.
      auto height = in.be16();
      auto width = in.be16();
      if (!precision || !height || !width || *height == 0 || *width == 0) return std::nullopt;
      return PictureSize{*width, *height};
    }
    // The length counts its own two bytes, already read: 16 leaves 14 to skip.
    in.skip(*length - 2);
  }
}

}  // namespace lumivora::insta360_photo
