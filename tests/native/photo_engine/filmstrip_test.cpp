// Filmstrips: size, argument checks, the cover fit of each tile and the
// per-tile adjustments.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "photo_engine/engine.h"
#include "photo_engine/filmstrip.h"

namespace filmstrip_cases {

using namespace photo_engine_test;
namespace pe = lumivora::photo_engine;

namespace {

// Makes one record per value with just the exposure set. The renderer wants five records, so the
// length of the list is itself an input under test.
std::vector<PhotoEditAdjustments> exposures(std::initializer_list<double> values) {
  std::vector<PhotoEditAdjustments> out;
  for (double v : values) {
    PhotoEditAdjustments a{};
    a.exposure = v;
    out.push_back(a);
  }
  return out;
}

// 1024 x 512: red outside the centre 512 x 512 square, which is grey.
Rgba panorama() {
  Rgba image = solid(1024, 512, 220, 20, 20);
  for (std::uint32_t y = 0; y < 512; ++y) {
    for (std::uint32_t x = 256; x < 768; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * 1024 + x) * 4;
      p[0] = p[1] = p[2] = 100;
    }
  }
  return image;
}

}  // namespace

TEST(Filmstrip, FiveTilesOfTheCentreSquare) {
  TempDir dir;
  const auto source = dir.file("pano.png");
  write_png(source, panorama());
  const auto out = dir.file("strip.jpg");
  const auto records = exposures({-1, -0.5, 0, 0.5, 1});
  const auto size = pe::photo_engine_render_filmstrip(source, out, std::nullopt, records, 80, 80);
  ASSERT_TRUE(size) << size.error();
  // Five tiles of 80 pixels side by side: 400 x 80.
  EXPECT_EQ(*size, (pe::ImageSize{400, 80}));
  const Rgba strip = read_jpeg(out);
  ASSERT_EQ(strip.width, 400u);
  ASSERT_EQ(strip.height, 80u);
  EXPECT_TRUE(read_jpeg_segments(out).size() >= 1);

  // Each tile shows only the grey centre square, brighter from left to right.
  int previous = -1;
  for (std::uint32_t tile = 0; tile < 5; ++tile) {
    // One pixel inside the left and right edge of the tile, where a crop that is too wide would
    // first show red, 220 against 20. The outermost columns are left out.
    for (std::uint32_t x : {tile * 80 + 1, tile * 80 + 78}) {
      const std::uint8_t* p = strip.at(x, 40);
      EXPECT_NEAR(p[0], p[1], 6) << "tile " << tile << " column " << x;  // no red edge
    }
    const int level = strip.at(tile * 80 + 40, 40)[1];
    // Strictly greater, so two equal neighbours fail too. Starting from -1 lets the first tile
    // pass at any level.
    EXPECT_GT(level, previous) << "tile " << tile;
    previous = level;
  }
  // The middle record has exposure 0, so the source grey of 100 must survive, give or take the
  // JPEG loss.
  EXPECT_NEAR(strip.at(2 * 80 + 40, 40)[1], 100, 3);
}

TEST(Filmstrip, ArgumentsAndInvalidRecords) {
  TempDir dir;
  const auto source = dir.file("small.png");
  write_png(source, solid(40, 20, 10, 200, 30));
  const auto out = dir.file("strip.jpg");
  const std::string invalid = "The photo engine received invalid filmstrip arguments";
  EXPECT_EQ(pe::photo_engine_render_filmstrip(source, out, std::nullopt, exposures({0, 0, 0, 0}), 8, 8).error(),
            invalid);
  EXPECT_EQ(pe::photo_engine_render_filmstrip(source, out, std::nullopt, exposures({0, 0, 0, 0, 0, 0}), 8, 8).error(),
            invalid);
  // Zero and 513 lie just outside the accepted tile sizes; 512 is accepted further down.
  for (auto [w, h] : {std::pair{0u, 8u}, {8u, 0u}, {513u, 8u}, {8u, 513u}}) {
    EXPECT_EQ(pe::photo_engine_render_filmstrip(source, out, std::nullopt, exposures({0, 0, 0, 0, 0}), w, h).error(),
              invalid);
  }
  // Refused arguments must not leave an output file behind.
  EXPECT_FALSE(std::filesystem::exists(out));

  // A source smaller than the tile is enlarged by the same rule.
  const auto big = pe::photo_engine_render_filmstrip(source, out, std::nullopt, exposures({0, 0, 0, 0, 0}), 512, 512);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(*big, (pe::ImageSize{2560, 512}));
  // Removes the good strip, as otherwise the later check that no file exists could not hold.
  std::filesystem::remove(out);

  // The engine's range check on the third record: nothing is written.
  std::vector<PhotoEditAdjustments> records = exposures({0, 0, 0, 0, 0});
  // One past 100, the limit for definition. A single bad record among five is enough to refuse the
  // whole strip.
  records[2].definition = 101;
  char error[128] = {};
  std::uint32_t w = 0, h = 0;
  // Goes through the C entry point, which returns 0 on failure and puts the message in the
  // caller's buffer.
  EXPECT_EQ(
      native_photo_render_filmstrip(source.c_str(), out.c_str(), records.data(), 5, 8, 8, &w, &h, error, sizeof error),
      0);
  EXPECT_STREQ(error, "The filmstrip contains invalid adjustments");
  EXPECT_FALSE(std::filesystem::exists(out));

  const auto undecodable =
      pe::photo_engine_render_filmstrip(dir.file("none.heic"), out, std::nullopt, exposures({0, 0, 0, 0, 0}), 8, 8);
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().starts_with("The photo engine could not decode the filmstrip source: "));
  EXPECT_TRUE(undecodable.error().ends_with("then try again."));
  // The explicit length of 3 keeps the embedded null; built from the literal alone, the string
  // would stop at "a" and be a valid path.
  EXPECT_EQ(
      pe::photo_engine_render_filmstrip(source, std::string("a\0b", 3), std::nullopt, exposures({0, 0, 0, 0, 0}), 8, 8)
          .error(),
      "The filmstrip destination path contains an invalid null character");
}

// To cover 10 x 10, the 20 x 40 source is halved to 10 x 20 and loses 5 rows at each end. What
// remains is source rows 10 to 29, exactly the white band.
TEST(Filmstrip, TileCoverFitCropsPortraitsTopAndBottom) {
  // 20 x 40 portrait: the top and bottom quarters are black, the middle white.
  pe::EngineImage portrait;
  portrait.width = 20;
  portrait.height = 40;
  portrait.pixels.assign(portrait.byte_count(), 255);
  for (std::uint32_t y = 0; y < 40; ++y) {
    if (y >= 10 && y < 30) continue;
    // Three bytes per pixel are cleared, so alpha stays at 255.
    for (std::uint32_t x = 0; x < 20; ++x) std::fill_n(portrait.pixels.begin() + (y * 20 + x) * 4, 3, 0);
  }
  const auto tile = pe::make_filmstrip_tile(portrait, 10, 10);
  ASSERT_EQ(tile.width, 10u);
  // Exact equality, because any share of a black row would pull the value below 255.
  for (std::size_t i = 0; i < tile.pixels.size(); i += 4) EXPECT_EQ(tile.pixels[i], 255) << i / 4;
  EXPECT_FALSE(tile.source_profile);
}

}  // namespace filmstrip_cases
