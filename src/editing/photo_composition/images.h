#pragma once
// The pixel buffers that removal replay, markup composition and Quick Remove
// share: owned 8-bit RGBA images (the photo engine's), owned 8-bit grey
// images, and a borrowed view of RGBA pixels to paint into in place.
#include <cstdint>
#include <span>
#include <vector>

#include "photo_engine/engine.h"

namespace lumivora::photo_composition {

// width * height * 4 bytes, R G B A, straight alpha, sRGB, no row padding.
using RgbaImage = photo_engine::RgbaImage;

// width * height bytes, one per pixel, rows top to bottom.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  GreyImage() = default;
  GreyImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h, 0) {}
  std::uint8_t& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Borrowed RGBA pixels (width * height * 4 bytes) painted in place.
struct RgbaPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<std::uint8_t> bytes;

  static RgbaPixels of(RgbaImage& image) { return {image.width, image.height, image.pixels}; }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return bytes.data() + (std::size_t{y} * width + x) * 4;
  }
};

}  // namespace lumivora::photo_composition
