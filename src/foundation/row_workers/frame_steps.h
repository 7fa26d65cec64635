#pragma once
// The picture steps of the tour scan and of scene pictures, each filled row by
// row with run_rows_in_parallel. Sources are row-major with no row gaps; B, G,
// R, A sources have 4 bytes a pixel, R, G, B sources 3. `workers` defaults to
// row_worker_count(); any count gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "row_workers/rgb_image.h"

namespace lumivora::row_workers {

enum class PixelLayout { bgra, rgb };

struct SharpnessRow {
  double sum = 0;
  double sum_of_squares = 0;
  std::uint64_t count = 0;
};

// 0.299 R + 0.587 G + 0.114 B in single precision, one float a pixel.
std::vector<float> luma_rows(std::span<const std::uint8_t> source, PixelLayout layout, std::uint32_t width,
                             std::uint32_t height, unsigned workers = 0);
// Laplacian sums of `rows` luma rows starting at `first_row`; the band must
// leave one row above and below inside the luma.
std::vector<SharpnessRow> sharpness_rows(std::span<const float> luma, std::uint32_t width, std::uint32_t first_row,
                                         std::uint32_t rows, unsigned workers = 0);
// 2 x 2 box means of a luma picture (width and height even).
std::vector<float> halve_luma_rows(std::span<const float> luma, std::uint32_t width, std::uint32_t height,
                                   unsigned workers = 0);
// 2 x 2 means of a picture, written B, G, R, A (alpha 255) whatever the source.
std::vector<std::uint8_t> halve_picture_rows(std::span<const std::uint8_t> source, PixelLayout layout,
                                             std::uint32_t width, std::uint32_t height, unsigned workers = 0);
// A B, G, R, A picture as R, G, B.
RgbImage bgra_to_rgb_rows(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                          unsigned workers = 0);
// Two W x W B, G, R, A lens frames side by side as one 2W x W R, G, B picture.
RgbImage join_lens_frames(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                          std::uint32_t lens_size, unsigned workers = 0);
// Area-average resampling (integer means over the floor-rule blocks) to R, G, B.
RgbImage resample_rgba_rows(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                            bool source_is_rgb, std::uint32_t out_width, std::uint32_t out_height,
                            unsigned workers = 0);

// The median in IEEE total order (NaN sorted, not dropped); NaN when empty.
double median_of(std::span<const double> values);

}  // namespace lumivora::row_workers
