// Photo files made by the tests with the codec libraries themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace photo_engine_test {

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t{y} * width + x) * 4;
  }
};

Rgba solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
           std::uint8_t a = 255);

// A folder removed when the test ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct JpegSegment {
  std::uint8_t marker = 0;
  std::vector<std::uint8_t> payload;
};

// Exif TIFF blocks built byte by byte, in either byte order.
struct ExifTag {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // in the block's byte order
};
std::vector<std::uint8_t> tiff_block(bool little_endian, const std::vector<ExifTag>& primary,
                                     const std::vector<ExifTag>& exif = {}, const std::vector<ExifTag>& gps = {});
ExifTag short_tag(bool little_endian, std::uint16_t tag, std::uint16_t value);
ExifTag ascii_tag(std::uint16_t tag, const std::string& text);
ExifTag rational_tag(bool little_endian, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);
JpegSegment exif_segment(const std::vector<std::uint8_t>& tiff);
JpegSegment xmp_segment(const std::string& packet);
std::vector<JpegSegment> icc_segments(const std::vector<std::uint8_t>& profile);

void write_jpeg(const std::filesystem::path& path, const Rgba& image, const std::vector<JpegSegment>& segments = {},
                int quality = 95);
void write_png(const std::filesystem::path& path, const Rgba& image, const std::vector<std::uint8_t>& icc = {},
               const std::vector<std::uint8_t>& exif = {});
void write_webp(const std::filesystem::path& path, const Rgba& image, const std::vector<std::uint8_t>& icc = {});
// Lossless-ish HEVC through x265 (quality 100); an ICC profile when given;
// an orientation other than 1 becomes the container's rotation/mirror boxes
// and is also written into an Exif item. A given `exif` TIFF block is written as the Exif item instead.
void write_heic(const std::filesystem::path& path, const Rgba& image, const std::vector<std::uint8_t>& icc = {},
                int orientation = 1, const std::vector<std::uint8_t>& exif = {});

// Read back with libjpeg / libpng directly (RGBA, alpha 255 for JPEG).
Rgba read_jpeg(const std::filesystem::path& path);
Rgba read_png(const std::filesystem::path& path);
// APP segments of a JPEG file in file order (our independent scanner).
std::vector<JpegSegment> read_jpeg_segments(const std::filesystem::path& path);
// The iCCP profile of a PNG file, and whether it has eXIf / iTXt chunks.
struct PngChunks {
  std::vector<std::uint8_t> icc;
  bool has_exif = false;
  bool has_text = false;
  bool has_alpha = false;
};
PngChunks read_png_chunks(const std::filesystem::path& path);

// An RGB profile with Adobe-RGB-like primaries and gamma 2.2, made by lcms2.
std::vector<std::uint8_t> wide_gamut_profile();

}  // namespace photo_engine_test
