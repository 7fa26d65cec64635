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
std::expected<PngHeader, std::string> read_png_header(std::span<const std::uint8_t> bytes);
std::expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> bytes);
// The same from an open file positioned at its start. `expected` is the size
// the header must still have (a file replaced between two reads is refused).
std::expected<PngHeader, std::string> read_png_header(std::FILE* file);
std::expected<RgbaImage, std::string> decode_png_rgba(std::FILE* file, PngHeader expected);

std::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png(const RgbaImage& image);
std::expected<std::vector<std::uint8_t>, std::string> encode_grey_png(const GreyImage& image);

}  // namespace lumivora::photo_composition
