/*
 * Blends the four pixels around a position by their distance from it, after bringing their indices
 * into the image by wrapping or clamping. The image must have at least one column and one row.
 */
#include "photo_engine/bilinear_sampler.h"

#include <algorithm>
#include <cmath>

namespace lumivora::photo_engine {

namespace {

// The % operator keeps the sign of the dividend, so with size 8 an index of -1 leaves -1 and is
// moved up to 7.
std::int64_t wrap_index(std::int64_t i, std::int64_t size) {
  const std::int64_t r = i % size;
  return r < 0 ? r + size : r;
}

}  // namespace

std::array<std::uint8_t, 4> sample_rgba_bilinear(const EngineImage& image, double x, double y, bool wrap) {
  const auto w = static_cast<std::int64_t>(image.width), h = static_cast<std::int64_t>(image.height);
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  // Far outside positions clamp before conversion so the integers stay sane.
  const auto base_x = static_cast<std::int64_t>(std::clamp(fx0, -4.0e15, 4.0e15));
  const auto base_y = static_cast<std::int64_t>(std::clamp(fy0, -4.0e15, 4.0e15));
  std::int64_t x0 = base_x, x1 = base_x + 1;
  if (wrap) {
    x0 = wrap_index(x0, w);
    x1 = wrap_index(x1, w);
  } else {
    x0 = std::clamp<std::int64_t>(x0, 0, w - 1);
    x1 = std::clamp<std::int64_t>(x1, 0, w - 1);
  }
  const std::int64_t y0 = std::clamp<std::int64_t>(base_y, 0, h - 1);
  const std::int64_t y1 = std::clamp<std::int64_t>(base_y + 1, 0, h - 1);
  // The fractions come from the floors before clamping. At x = -0.3 without wrap both columns
  // become 0, so the fraction 0.7 blends a pixel with itself.
  const double fx = x - fx0, fy = y - fy0;
  auto pixel = [&](std::int64_t px, std::int64_t py) {
    return image.pixels.data() + (static_cast<std::size_t>(py) * image.width + static_cast<std::size_t>(px)) * 4;
  };
  const std::uint8_t *p00 = pixel(x0, y0), *p10 = pixel(x1, y0), *p01 = pixel(x0, y1), *p11 = pixel(x1, y1);
  std::array<std::uint8_t, 4> out{};
  for (int c = 0; c < 4; ++c) {
    const double value = (p01[c] * (1.0 - fx) + p11[c] * fx) * fy + (p00[c] * (1.0 - fx) + p10[c] * fx) * (1.0 - fy);
    out[c] = static_cast<std::uint8_t>(std::round(std::clamp(value, 0.0, 255.0)));
  }
  return out;
}

}  // namespace lumivora::photo_engine
