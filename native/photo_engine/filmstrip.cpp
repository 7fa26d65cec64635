/*
 * Builds a strip of equally sized tiles side by side, one for each adjustment record. Every record
 * is applied to a fresh copy of the source, which is then scaled and centre-cropped into a tile
 * and copied row by row into the strip. An invalid record stops the work and no partial strip is
 * returned.
 */
#include "photo_engine/filmstrip.h"

#include <algorithm>
#include <cstring>

#include "photo_engine/adjustments.h"
#include "photo_engine/bilinear_sampler.h"

namespace lumivora::photo_engine {

EngineImage make_filmstrip_tile(const EngineImage& image, std::uint32_t tile_width, std::uint32_t tile_height) {
  const double W = image.width, H = image.height, w = tile_width, h = tile_height;
  // The larger ratio makes the image cover the tile, and the overflow is cropped evenly. For 4000
  // by 3000 into 100 by 100, s is 1/30, the visible width is 3000, and off_x is 500 while off_y is
  // 0.
  const double s = std::max(w / W, h / H);
  const double off_x = (W - w / s) * 0.5;
  const double off_y = (H - h / s) * 0.5;
  EngineImage tile;
  tile.width = tile_width;
  tile.height = tile_height;
  tile.pixels.resize(tile.byte_count());
  for (std::uint32_t y = 0; y < tile_height; ++y) {
    for (std::uint32_t x = 0; x < tile_width; ++x) {
      // The half-pixel terms map centre to centre: in that example tile column 0 samples source x
      // = 15 + 500 - 0.5 = 514.5.
      const auto sample = sample_rgba_bilinear(image, (x + 0.5) / s + off_x - 0.5, (y + 0.5) / s + off_y - 0.5, false);
      std::copy(sample.begin(), sample.end(), tile.pixels.begin() + (std::size_t{y} * tile_width + x) * 4);
    }
  }
  return tile;
}

std::expected<EngineImage, InvalidFilmstripRecord> compose_filmstrip(const EngineImage& source,
                                                                     std::span<const PhotoEditAdjustments> records,
                                                                     std::uint32_t tile_width,
                                                                     std::uint32_t tile_height) {
  EngineImage strip;
  strip.width = tile_width * static_cast<std::uint32_t>(records.size());
  strip.height = tile_height;
  strip.pixels.assign(strip.byte_count(), 0);
  const std::size_t strip_stride = std::size_t{strip.width} * 4;
  const std::size_t tile_stride = std::size_t{tile_width} * 4;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!validate_engine_adjustments(records[i])) return std::unexpected(InvalidFilmstripRecord{i});
    // Adjusting works in place, so without a new copy each tile would also carry the edits of
    // those before it.
    EngineImage copy = source;
    apply_adjustments_cpu(copy.pixels, copy.width, copy.height, records[i]);
    const EngineImage tile = make_filmstrip_tile(copy, tile_width, tile_height);
    for (std::uint32_t y = 0; y < tile_height; ++y) {
      // With five 100-pixel tiles the strides are 2000 and 400 bytes, so row 3 of tile 2 starts at
      // 6000 + 800 = 6800.
      std::memcpy(strip.pixels.data() + y * strip_stride + i * tile_stride, tile.pixels.data() + y * tile_stride,
                  tile_stride);
    }
  }
  return strip;
}

}  // namespace lumivora::photo_engine
