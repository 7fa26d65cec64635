#pragma once
// A packed 8-bit R, G, B picture, rows top to bottom: channel c of pixel
// (x, y) is at (y * width + x) * 3 + c.
#include <cstdint>
#include <vector>

namespace lumivora::row_workers {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace lumivora::row_workers
