// The scan's one-pass frame pictures give exactly the values of the separate
// picture steps, for both pixel layouts and at sizes whose row bands split
// unevenly over the workers; the sharpness alone is the same from its rows
// alone.
#include "tour/frame_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "row_workers/frame_steps.h"

namespace lumivora::tour::frame_pictures_cases {
namespace {
using row_workers::PixelLayout;

std::vector<std::uint8_t> noisy_picture(std::uint32_t width, std::uint32_t height, std::size_t bpp) {
  std::mt19937 random(width * 31 + height);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * bpp);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
  return pixels;
}

double reference_sharpness(std::span<const float> luma, std::uint32_t width, std::uint32_t height) {
  double sum = 0, squares = 0;
  for (const auto& row : row_workers::sharpness_rows(luma, width, height / 4, height / 2)) {
    sum += row.sum;
    squares += row.sum_of_squares;
  }
  const double n = static_cast<double>(height / 2) * (width - 2);
  return squares / n - (sum / n) * (sum / n);
}

TEST(FramePictures, MatchTheSeparateStepsBitForBit) {
  struct Case {
    PixelLayout layout;
    std::uint32_t width, height;
  };
  for (const Case c : {Case{PixelLayout::bgra, 1920, 960}, Case{PixelLayout::rgb, 1920, 960},
                       Case{PixelLayout::bgra, 36, 22}, Case{PixelLayout::rgb, 50, 34}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height
                                      << (c.layout == PixelLayout::rgb ? " rgb" : " bgra"));
    const auto pixels = noisy_picture(c.width, c.height, c.layout == PixelLayout::bgra ? 4 : 3);
    const auto luma = row_workers::luma_rows(pixels, c.layout, c.width, c.height);
    // Buffers left from a bigger frame, as the scan hands its kept ones over.
    std::vector<std::uint8_t> small_picture(pixels.size(), 7);
    std::vector<float> small_luma(pixels.size(), 7.0f);
    const double sharpness = make_frame_pictures(pixels, c.layout, c.width, c.height, {small_picture, small_luma});
    EXPECT_EQ(small_picture, row_workers::halve_picture_rows(pixels, c.layout, c.width, c.height));
    const auto reference_luma = row_workers::halve_luma_rows(luma, c.width, c.height);
    ASSERT_EQ(small_luma.size(), reference_luma.size());
    EXPECT_EQ(std::memcmp(small_luma.data(), reference_luma.data(), reference_luma.size() * sizeof(float)), 0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sharpness),
              std::bit_cast<std::uint64_t>(reference_sharpness(luma, c.width, c.height)));

    // Rows outside the ones it reads hold another picture.
    const SourceRows read = sharpness_source_rows(c.height);
    auto banded = noisy_picture(c.width, c.height + 1, pixels.size() / (std::size_t{c.width} * c.height));
    const std::size_t row_bytes = pixels.size() / c.height;
    std::copy_n(pixels.begin() + read.first * row_bytes, read.count * row_bytes,
                banded.begin() + read.first * row_bytes);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(frame_sharpness(banded, c.layout, c.width, c.height)),
              std::bit_cast<std::uint64_t>(sharpness));
  }
}

}  // namespace
}  // namespace lumivora::tour::frame_pictures_cases
