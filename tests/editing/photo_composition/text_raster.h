// Text markup pictures as the editor makes them: a line of text in IBM Plex
// Sans SemiBold (the font the front end ships) drawn by FreeType over a
// background colour, with padding around it.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "photo_composition/images.h"

namespace composition_test {

struct TextStyle {
  std::uint32_t pixel_size = 64;
  std::uint32_t padding = 24;
  std::array<std::uint8_t, 4> ink{255, 255, 255, 255};
  std::array<std::uint8_t, 4> background{16, 32, 24, 255};
};

// The font file of the front end's packages.
std::filesystem::path bundled_font();

// One line of ASCII text; throws when the font cannot be read.
lumivora::photo_composition::RgbaImage rasterize_text(const std::string& text, const TextStyle& style = {});

}  // namespace composition_test
