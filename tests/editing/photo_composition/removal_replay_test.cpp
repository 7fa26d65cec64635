// Replay of recorded removals onto equirectangular pixels: where a patch
// lands, what its mask and alpha do, and every refusal.
#include "photo_composition/removal_replay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "composition_fixture.h"
#include "photo_composition/asset_decoding.h"
#include "photo_composition/tangent_warp.h"

namespace lumivora::photo_composition::removal_replay_cases {
namespace {

using namespace composition_test;

// Angles are in degrees and atv grows downwards: the tests place a patch at atv -10 and look for
// it at latitude 10. The side is written to both dimensions of the recorded patch size, which has
// to agree with the decoded asset.
models::PhotoSpatialOperation operation(double ath, double atv, double fov, std::uint32_t side) {
  models::PhotoSpatialOperation op;
  op.id = "op-" + std::to_string(static_cast<int>(ath));
  op.kind = "quick-remove";
  op.asset_id = "patch";
  op.mask_asset_id = "mask";
  op.placement = {ath, atv, fov, 0, {side, side}};
  return op;
}

// A red 64 x 64 patch whose mask keeps only its middle 32 x 32.
struct RedPatch {
  photo_engine_test::TempDir dir;
  EditAssetPaths paths;
  // outer_mask is the value around the middle square: 0 confines the paint to that square, 255
  // opens the whole patch. The paths point into dir, so the struct has to stay alive while
  // operations are replayed.
  RedPatch(std::uint8_t outer_mask = 0) {
    GreyImage mask = grey(64, 64, outer_mask);
    for (std::uint32_t y = 16; y < 48; ++y)
      for (std::uint32_t x = 16; x < 48; ++x) mask.at(x, y) = 255;
    paths["patch"] = save_png(dir, "patch.png", solid(64, 64, 220, 30, 30));
    paths["mask"] = save_png(dir, "mask.png", mask);
  }
};

// Great-circle angle in degrees. The clamp matters for nearly equal directions, whose dot product
// can round to just above 1, where acos returns NaN.
double angle_between(double lon1, double lat1, double lon2, double lat2) {
  const double r = std::numbers::pi / 180;
  const Vec3 a = direction_radians(lon1 * r, lat1 * r), b = direction_radians(lon2 * r, lat2 * r);
  return std::acos(std::clamp(dot(a, b), -1.0, 1.0)) / r;
}

TEST(RemovalReplay, PatchLandsInsideItsMaskAndNothingElseChanges) {
  RedPatch assets;
  RgbaImage panorama = solid(720, 360, 90, 110, 130);
  const RgbaImage before = panorama;
  const auto op = operation(30, -10, 20, 64);
  ASSERT_TRUE(apply_removal_operations(RgbaPixels::of(panorama), std::span(&op, 1), assets.paths));

  EXPECT_TRUE(is_colour(at(panorama, 30, 10), 220, 30, 30)) << "the mask's centre shows the patch";
  // This point is about 7.4 degrees from the centre. The 20 degree patch reaches 10 degrees to
  // each side, but its mask covers half of that on the tangent plane, which is about 5 degrees.
  EXPECT_TRUE(is_colour(at(panorama, 37.5, 10), 90, 110, 130)) << "inside the patch but outside the mask";
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t x = 0; x < 720; ++x) {
      // The first factor is widened to size_t so that the byte offset is not computed in 32 bits.
      const std::size_t i = (std::size_t{y} * 720 + x) * 4;
      if (std::memcmp(&panorama.pixels[i], &before.pixels[i], 4) == 0) continue;
      ++changed;
      // Two pixels make one degree and the half addresses the pixel centre: column 420 gives 420.5
      // / 2 - 180 = 30.25, row 160 gives 90 - 160.5 / 2 = 9.75.
      const double lon = (x + 0.5) / 2 - 180, lat = 90 - (y + 0.5) / 2;
      // The mask is square, so its corners lie farthest out, at about 7.1 degrees; 8 leaves a
      // little room for interpolation at the edge.
      ASSERT_LT(angle_between(lon, lat, 30, 10), 8) << "changed pixel far from the mask at " << x << "," << y;
    }
  }
  // Guards against a pass with hardly anything painted. The mask spans about 10 degrees, or 20
  // pixels, each way, so roughly 400 pixels should change.
  EXPECT_GT(changed, 300u);
}

TEST(RemovalReplay, PatchesAcrossTheSeamAndOverThePole) {
  RedPatch assets(255);
  RgbaImage seam = solid(720, 360, 0, 0, 0);
  const auto across = operation(540, 0, 20, 64);  // 540 is the seam, like -180
  ASSERT_TRUE(apply_removal_operations(RgbaPixels::of(seam), std::span(&across, 1), assets.paths));
  // The two points lie at opposite ends of a pixel row, so both are red only if the patch wraps
  // round the seam. The next check at longitude 0 makes sure that the middle of the row is not
  // painted as well.
  EXPECT_TRUE(is_colour(at(seam, -179.9, 0), 220, 30, 30));
  EXPECT_TRUE(is_colour(at(seam, 179.9, 0), 220, 30, 30));
  EXPECT_TRUE(is_colour(at(seam, 0, 0), 0, 0, 0));

  RgbaImage pole = solid(720, 360, 0, 0, 0);
  // atv -90 is the upper pole. With a field of 40 degrees the patch reaches at least 20 degrees
  // from it, while the centre of the top row is only a quarter of a degree away, so that row has
  // to be red at every longitude.
  const auto top = operation(0, -90, 40, 64);
  ASSERT_TRUE(apply_removal_operations(RgbaPixels::of(pole), std::span(&top, 1), assets.paths));
  for (std::uint32_t x = 0; x < 720; ++x)
    ASSERT_TRUE(is_colour(pole.pixels.data() + x * 4, 220, 30, 30)) << "top row column " << x;
  EXPECT_TRUE(is_colour(at(pole, 0, 0), 0, 0, 0));
  EXPECT_TRUE(is_colour(at(pole, 0, -85), 0, 0, 0)) << "the far pole stays";
}

TEST(RemovalReplay, SourceOverRuleForMaskAndAlpha) {
  // The mask is a weight from 0 to 1 here, not a byte, which is why a mask byte of 128 is written
  // as 128 / 255.0. Colours are stored unpremultiplied: over a transparent pixel a half mask
  // lowers the alpha to 128 but keeps 200, 100, 50 undarkened.
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> destination, patch;
    double mask;
    std::array<std::uint8_t, 4> result;
  };
  const Case cases[] = {
      {"mask 0 leaves the pixel", {10, 20, 30, 255}, {200, 100, 50, 255}, 0, {10, 20, 30, 255}},
      {"mask 255 replaces an opaque pixel", {10, 20, 30, 255}, {200, 100, 50, 255}, 1, {200, 100, 50, 255}},
      {"a transparent patch pixel changes nothing", {10, 20, 30, 255}, {200, 100, 50, 0}, 1, {10, 20, 30, 255}},
      {"transparent panorama under full mask", {0, 0, 0, 0}, {200, 100, 50, 255}, 1, {200, 100, 50, 255}},
      {"transparent panorama under half mask", {0, 0, 0, 0}, {200, 100, 50, 255}, 128 / 255.0, {200, 100, 50, 128}},
      {"half mask blends encoded values", {0, 0, 0, 255}, {200, 100, 50, 255}, 0.5, {100, 50, 25, 255}},
  };
  for (const Case& c : cases) {
    const RgbaImage patch{1, 1, {c.patch.begin(), c.patch.end()}};
    std::array<std::uint8_t, 4> pixel = c.destination;
    // Sampling a 1 x 1 patch at 0.5, 0.5 hits the pixel centre, so interpolation cannot alter the
    // colour and the case tests the compositing rule alone.
    composite_source_over(pixel.data(), sample_bilinear_premultiplied(patch, 0.5, 0.5), c.mask);
    EXPECT_EQ(pixel, c.result) << c.name;
  }
}

TEST(RemovalReplay, RefusesWhatCannotBeReplayed) {
  photo_engine_test::TempDir dir;
  EditAssetPaths paths;
  paths["p16"] = save_png(dir, "p16.png", solid(16, 16, 1, 2, 3));
  paths["m16"] = save_png(dir, "m16.png", grey(16, 16, 255));
  paths["m15"] = save_png(dir, "m15.png", grey(15, 16, 255));
  paths["p16x8"] = save_png(dir, "p16x8.png", solid(16, 8, 1, 2, 3));
  paths["m16x8"] = save_png(dir, "m16x8.png", grey(16, 8, 255));
  paths["empty-path"] = "";
  paths["missing"] = dir.file("missing.png");
  paths["jpeg"] = dir.file("photo.jpg");
  photo_engine_test::write_jpeg(paths["jpeg"], photo_engine_test::solid(4, 4, 1, 2, 3));
  paths["huge"] = dir.file("huge.png");
  // The helper gets nothing but dimensions, and the expected text names the size instead of a
  // decoding failure, so the size has to be refused before any pixels are read.
  write_bytes(paths["huge"], header_only_png(8193, 8192));
  paths["zero"] = dir.file("zero.png");
  write_bytes(paths["zero"], header_only_png(0, 16));
  // Messages for unreadable files quote the full path, so the expected texts are built from this
  // run's temporary folder.
  const std::string dir_text = dir.file("").string();

  // The defaults describe a valid 16 x 16 operation, so a case changes just the part it wants
  // refused. The fixed id keeps the expected messages the same throughout.
  auto op = [](std::string patch, std::string mask, double fov = 20, std::uint32_t side = 16) {
    auto o = operation(0, 0, fov, side);
    o.id = "op";
    o.asset_id = std::move(patch);
    o.mask_asset_id = std::move(mask);
    return o;
  };
  auto with_atv = [&](double atv) {
    auto o = op("p16", "m16");
    o.placement.center_atv = atv;
    return o;
  };
  auto with_roll = [&](double roll) {
    auto o = op("p16", "m16");
    o.placement.roll = roll;
    return o;
  };
  const std::string fov_text = "Removal tangent field of view must be greater than zero and no more than 90 degrees";
  const std::pair<models::PhotoSpatialOperation, std::string> cases[] = {
      {op("", "m16"), "An edit asset id cannot be empty"},
      {op("nope", "m16"), "Edit asset nope could not be resolved"},
      {op("p16", "empty-path"), "Edit asset empty-path could not be resolved"},
      {op("p16", "m15"), "Removal operation op has a 16x16 patch but a 15x16 mask"},
      {op("p16x8", "m16x8"), "Removal operation op must use a square tangent patch"},
      {op("p16", "m16", 20, 32), "Removal operation op expected a 32x32 patch but found 16x16"},
      {op("p16", "m16", 0), fov_text},
      {op("p16", "m16", -3), fov_text},
      {op("p16", "m16", std::nan("")), fov_text},
      {op("p16", "m16", 90.5), fov_text},
      {with_atv(90.5), "Tangent placement must use finite spherical coordinates"},
      {with_roll(INFINITY), "Tangent placement roll must be finite"},
      {op("missing", "m16"), "Could not open removal patch " + dir_text + "missing.png: No such file or directory"},
      {op("p16", "missing"), "Could not open removal mask " + dir_text + "missing.png: No such file or directory"},
      {op("jpeg", "m16"), "Could not read removal patch " + dir_text + "photo.jpg: unsupported image format"},
      {op("huge", "m16"), "The removal patch asset is too large to decode safely (8193x8192)"},
      {op("zero", "m16"), "The removal patch asset is empty"},
  };
  for (const auto& [bad, text] : cases) {
    RgbaImage panorama = solid(64, 32, 0, 0, 0);
    const auto first = op("p16", "m16");
    // A good operation goes first, so every refusal also shows that operations paint in list order
    // and that a later failure rolls nothing back. A caller that needs all or nothing has to work
    // on a copy.
    const std::vector<models::PhotoSpatialOperation> ops = {first, bad};
    auto result = apply_removal_operations(RgbaPixels::of(panorama), ops, paths);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);
    EXPECT_TRUE(is_colour(at(panorama, 0, 0), 1, 2, 3)) << "the operation before the failure stays painted: " << text;
  }

  // The limits themselves are allowed: a field of exactly 90 degrees and a centre on either pole,
  // where 90.5 was refused above.
  for (auto accepted : {op("p16", "m16", 90), with_atv(90), with_atv(-90)}) {
    RgbaImage panorama = solid(64, 32, 0, 0, 0);
    EXPECT_TRUE(apply_removal_operations(RgbaPixels::of(panorama), std::span(&accepted, 1), paths));
  }
  // The panorama is checked even when the operation list is empty, so a zero width is an error and
  // not a trivial success.
  RgbaImage nothing{0, 32, {}};
  EXPECT_EQ(apply_removal_operations(RgbaPixels::of(nothing), {}, paths).error(), "Cannot compose an empty panorama");
}

}  // namespace
}  // namespace lumivora::photo_composition::removal_replay_cases
