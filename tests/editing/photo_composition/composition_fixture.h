// Pictures for the composition tests: solid panoramas, PNG assets written to
// a temporary folder, and pixel lookups by longitude and latitude.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "photo_composition/png_codec.h"

namespace composition_test {

using lumivora::photo_composition::GreyImage;
using lumivora::photo_composition::RgbaImage;
using lumivora::photo_composition::RgbaPixels;

inline RgbaImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                       std::uint8_t a = 255) {
  // Widening w first keeps the product out of 32 bits, where 40000 by 40000 pixels of four bytes
  // would wrap around.
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = a;
  }
  return image;
}

inline GreyImage grey(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  GreyImage image(w, h);
  std::fill(image.pixels.begin(), image.pixels.end(), value);
  return image;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller can open the path. A file that already has this name is replaced.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::filesystem::path save_png(const photo_engine_test::TempDir& dir, const std::string& name,
                                      const RgbaImage& image) {
  const auto path = dir.file(name);
  write_bytes(path, lumivora::photo_composition::encode_rgba_png(image).value());
  return path;
}

// The image type picks the codec: masks go through this overload and are stored as grey, pictures
// through the one above as RGBA.
inline std::filesystem::path save_png(const photo_engine_test::TempDir& dir, const std::string& name,
                                      const GreyImage& image) {
  const auto path = dir.file(name);
  write_bytes(path, lumivora::photo_composition::encode_grey_png(image).value());
  return path;
}

// The panorama pixel that shows longitude lon and latitude lat (degrees).
inline const std::uint8_t* at(const RgbaImage& image, double lon, double lat) {
  // At 720 by 360, longitude 30 and latitude 10 give column 420 and row 160. The longitude must
  // not be below -180 nor the latitude above 90, since a negative value cannot be converted to an
  // unsigned one.
  auto x = static_cast<std::uint32_t>(std::floor((lon + 180.0) / 360.0 * image.width));
  auto y = static_cast<std::uint32_t>(std::floor((90.0 - lat) / 180.0 * image.height));
  // Longitude 180 and latitude -90 land one past the end and are pulled back to the last column
  // and row; the longitude does not wrap to column 0.
  x = std::min(x, image.width - 1);
  y = std::min(y, image.height - 1);
  return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
}

// The bytes are promoted to int before the subtraction, so a difference may be negative without
// wrapping. The slack applies to each channel by itself, and alpha is not compared.
inline bool is_colour(const std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, int slack = 0) {
  return std::abs(p[0] - r) <= slack && std::abs(p[1] - g) <= slack && std::abs(p[2] - b) <= slack;
}

// A PNG that is only a signature, an IHDR of the given size and the start of
// an IDAT: its header reads, its pixels do not exist.
inline std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height) {
  auto crc32 = [](const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
      crc ^= data[i];
      // The bracket is all ones when the lowest bit is set and zero otherwise, so the polynomial
      // is mixed in without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // PNG stores its numbers with the highest byte first: 1024 becomes 0, 0, 4, 0.
  auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The chunk is built apart because its checksum covers the type and the data but not the length
  // written before them.
  std::vector<std::uint8_t> ihdr = {'I', 'H', 'D', 'R'};
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  // The length counts the data alone: two sizes of four bytes and the five bytes after them make
  // 13, without the four letters of the type.
  be32(png, 13);
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  be32(png, crc32(ihdr.data(), ihdr.size()));
  // The chunk announces 100 bytes and three follow, so a reader that goes past the header runs out
  // of data.
  be32(png, 100);
  png.insert(png.end(), {'I', 'D', 'A', 'T', 1, 2, 3});
  return png;
}

}  // namespace composition_test
