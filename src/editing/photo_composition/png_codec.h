#pragma once
// PNG through libpng for edit assets and composition steps: the header read
// on its own (so sizes are known before pixels are allocated), the whole
// picture decoded to 8-bit RGBA, and 8-bit RGBA or grey pictures encoded
// with fast compression and adaptive row filters.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "models/failure.h"
#include "photo_composition/images.h"

namespace lumivora::photo_composition {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The decoder never claims more than this for the pixels or for one
// ancillary chunk.
inline constexpr std::uint64_t kPngDecodeMemoryLimit = 512u * 1024 * 1024;
inline constexpr std::size_t kPngChunkMemoryLimit = 512u * 1024 * 1024;

bool has_png_signature(std::span<const std::uint8_t> first_bytes);

// Errors are libpng's own texts.
Outcome<PngHeader> read_png_header(std::span<const std::uint8_t> bytes);
Outcome<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes);
// The same from an open file positioned at its start. `expected` is the size
// the header must still have (a file replaced between two reads is refused).
Outcome<PngHeader> read_png_header(std::FILE* file);
Outcome<RgbaImage> decode_png_rgba(std::FILE* file, PngHeader expected);

Outcome<std::vector<std::uint8_t>> encode_rgba_png(const RgbaImage& image);
Outcome<std::vector<std::uint8_t>> encode_grey_png(const GreyImage& image);

}  // namespace lumivora::photo_composition
