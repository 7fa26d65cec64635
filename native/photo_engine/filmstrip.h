// Strips of one photo drawn several times side by side, each copy with its
// own adjustments.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "photo_engine/engine_image.h"
#include "photo_engine/photo_engine.h"

namespace lumivora::photo_engine {

constexpr std::uint64_t kFilmstripFrames = 5;
constexpr std::uint32_t kLargestFilmstripTile = 512;
constexpr std::uint32_t kFilmstripDecodeEdge = 1024;

// Cover fit, centred: the tile is filled completely and the surplus of the
// other axis is cropped; bilinear without wrap, so edges repeat.
EngineImage make_filmstrip_tile(const EngineImage& image, std::uint32_t tile_width, std::uint32_t tile_height);

// Index of the first record that fails the engine's range check.
struct InvalidFilmstripRecord {
  std::size_t index = 0;
};

// The strip (tile width x records by tile height, no colour profile), every
// record applied to its own copy of the source in order.
std::expected<EngineImage, InvalidFilmstripRecord> compose_filmstrip(const EngineImage& source,
                                                                     std::span<const PhotoEditAdjustments> records,
                                                                     std::uint32_t tile_width,
                                                                     std::uint32_t tile_height);

}  // namespace lumivora::photo_engine
