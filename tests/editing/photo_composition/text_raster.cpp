/*
 * Draws one line of text into an RGBA picture with FreeType. It goes through the text twice with
 * the same loaded face: first to add up the advances and size the canvas, then, once the
 * background is filled in, to blend each glyph at a moving pen position. Both passes have to step
 * the pen by the same rounding, or the text would no longer fit the measured width. Failures in
 * FreeType are thrown as runtime errors.
 */
#include "text_raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace composition_test {
namespace {

struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  explicit FreeType(const std::filesystem::path& font, std::uint32_t pixel_size) {
    if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType did not start");
    if (FT_New_Face(library, font.c_str(), 0, &face) != 0) throw std::runtime_error("cannot read " + font.string());
    if (FT_Set_Pixel_Sizes(face, 0, pixel_size) != 0) throw std::runtime_error("cannot size the font");
  }
  ~FreeType() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  // The handles are freed in the destructor, so a copy would release them twice.
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;

  // The returned slot belongs to the face and is overwritten by the next call, so use it before
  // rendering another character. The cast keeps bytes above 127 from becoming negative character
  // codes.
  FT_GlyphSlot render(char c) {
    if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0)
      throw std::runtime_error(std::string("no glyph for ") + c);
    return face->glyph;
  }
};

// Adding 127 rounds to nearest: 16 under 255 at coverage 128 gives (2032 + 32640 + 127) / 255 =
// 136, where plain division would give 135.
std::uint8_t mix(std::uint8_t under, std::uint8_t over, unsigned coverage) {
  return static_cast<std::uint8_t>((under * (255 - coverage) + over * coverage + 127) / 255);
}

}  // namespace

std::filesystem::path bundled_font() {
  return std::filesystem::path(LUMIVORA_SOURCE_DIR) /
         "frontend/node_modules/@fontsource/ibm-plex-sans/files/ibm-plex-sans-latin-600-normal.woff";
}

lumivora::photo_composition::RgbaImage rasterize_text(const std::string& text, const TextStyle& style) {
  FreeType font(bundled_font(), style.pixel_size);
  // FreeType measures in 1/64 pixel, so the shift by 6 gives whole pixels.
  const long ascender = font.face->size->metrics.ascender >> 6;
  const long descender = font.face->size->metrics.descender >> 6;  // negative
  long advance = 0;
  for (char c : text) advance += font.render(c)->advance.x >> 6;

  const auto width = static_cast<std::uint32_t>(advance + 2 * style.padding);
  const auto height = static_cast<std::uint32_t>(ascender - descender + 2 * style.padding);
  lumivora::photo_composition::RgbaImage image{width, height,
                                               std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    std::copy(style.background.begin(), style.background.end(), image.pixels.begin() + static_cast<long>(i));

  long pen = style.padding;
  const long baseline = style.padding + ascender;
  for (char c : text) {
    const FT_GlyphSlot glyph = font.render(c);
    const FT_Bitmap& bitmap = glyph->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const long x = pen + glyph->bitmap_left + col, y = baseline - glyph->bitmap_top + row;
        // A glyph may reach outside its advance box, so pixels beyond the canvas are dropped.
        if (x < 0 || y < 0 || x >= long(width) || y >= long(height)) continue;
        const unsigned coverage = bitmap.buffer[row * bitmap.pitch + col];
        std::uint8_t* p = image.pixels.data() + (std::size_t(y) * width + std::size_t(x)) * 4;
        for (int k = 0; k < 4; ++k) p[k] = mix(p[k], style.ink[k], coverage);
      }
    }
    pen += glyph->advance.x >> 6;
  }
  return image;
}

}  // namespace composition_test
