#pragma once
// What the scan keeps of a decoded frame: the sharpness of its middle half and
// its half-size picture and luma, made in one pass over the frame's rows. Each
// band of rows makes its own full-size luma and drops it, so no frame-sized
// luma is written and read back; the values are those of luma_rows,
// sharpness_rows, halve_luma_rows and halve_picture_rows.
#include <cstdint>
#include <span>
#include <vector>

#include "row_workers/frame_steps.h"

namespace lumivora::tour {

struct FramePictures {
  std::vector<std::uint8_t>& small_picture;  // B, G, R, 255
  std::vector<float>& small_luma;
};

// Fills both half-size pictures (resized to fit; buffers already of that size
// are written over) and answers the variance of the Laplacian of rows
// height / 4 .. 3 * height / 4. `width` and `height` even, `height` at least 4.
double make_frame_pictures(std::span<const std::uint8_t> pixels, row_workers::PixelLayout layout, std::uint32_t width,
                           std::uint32_t height, FramePictures out);

// The full-size rows the sharpness reads: its own and one on each side.
struct SourceRows {
  std::uint32_t first, count;
};
SourceRows sharpness_source_rows(std::uint32_t height);

// make_frame_pictures' sharpness alone, read from sharpness_source_rows only.
double frame_sharpness(std::span<const std::uint8_t> pixels, row_workers::PixelLayout layout, std::uint32_t width,
                       std::uint32_t height);

}  // namespace lumivora::tour
