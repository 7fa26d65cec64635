// One removal from brush discs to replayed pixels on a real panorama file: a
// known object over a known background, at the seam and near a pole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "composition_fixture.h"
#include "local_inpaint/removal_selection.h"
#include "local_inpaint/telea_inpaint_checked.h"
#include "photo_composition/removal_replay.h"

namespace lumivora::local_inpaint::removal_chain_cases {
namespace {

using namespace composition_test;
constexpr double kRad = std::numbers::pi / 180;
// At 1024 by 512 a pixel spans 360 / 1024 = 0.35 degrees both ways, so the object of radius 3
// degrees is about 17 pixels across at the equator.
constexpr std::uint32_t kWidth = 1024, kHeight = 512;
const std::atomic<bool> kKeepGoing{false};

// The great-circle angle in degrees. Rounding can push the dot product of two equal directions
// just above 1, where acos gives NaN and each comparison with it is false, hence the clamp.
double angle_between(double lon1, double lat1, double lon2, double lat2) {
  return std::acos(std::clamp(dot(direction(lon1, lat1), direction(lon2, lat2)), -1.0, 1.0)) / kRad;
}

// Angles are taken at pixel centres: column 0 is -179.82 and column 1023 is +179.82, so no column
// sits on the seam itself.
double pixel_lon(std::uint32_t x) { return (x + 0.5) * 360.0 / kWidth - 180.0; }
double pixel_lat(std::uint32_t y) { return 90.0 - (y + 0.5) * 180.0 / kHeight; }

// Red stays within 50 to 130, green within 90 to 150 and blue within 130 to 170. The values
// therefore fit a byte, and the object's 235, 25, 25 is at least 65 away on each channel, far more
// than the tolerance of 25 used below.
std::array<double, 3> background(double lon, double lat) {
  return {90 + 40 * std::sin(lat * kRad), 120 + 30 * std::cos(lon * kRad), 150 + 20 * std::sin(2 * lon * kRad)};
}

// A smooth background with a red disc of 3 degrees around the object.
RgbaImage panorama_with_object(double object_lon, double object_lat) {
  RgbaImage image = solid(kWidth, kHeight, 0, 0, 0);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * kWidth + x) * 4;
      // Measuring on the sphere keeps the object round near the pole and whole across the seam,
      // which a distance in pixels would not.
      const bool object = angle_between(pixel_lon(x), pixel_lat(y), object_lon, object_lat) < 3.0;
      const auto bg = background(pixel_lon(x), pixel_lat(y));
      p[0] = object ? 235 : static_cast<std::uint8_t>(std::lround(bg[0]));
      p[1] = object ? 25 : static_cast<std::uint8_t>(std::lround(bg[1]));
      p[2] = object ? 25 : static_cast<std::uint8_t>(std::lround(bg[2]));
    }
  }
  return image;
}

struct Case {
  const char* name;
  double lon, lat;
};

// The listed case name carries the printed parameter: the name pointer's bytes
// would change it at every run.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RemovalChain : public ::testing::TestWithParam<Case> {};

TEST_P(RemovalChain, ObjectBecomesBackgroundAndNothingOutsideTheBrushChanges) {
  const Case c = GetParam();
  photo_engine_test::TempDir dir;
  const RgbaImage original = panorama_with_object(c.lon, c.lat);
  const auto source = save_png(dir, "panorama.png", original);

  ValidatedBrushStroke stroke{"brush", {}};
  // Each disc reaches 4.5 degrees, so the middle one alone covers the object with 1.5 degrees to
  // spare. The wrap matters for the seam case, where 180 + 1 has to come back as -179.
  for (double offset : {-1.0, 0.0, 1.0}) stroke.discs.push_back({wrap_longitude(c.lon + offset), c.lat, 4.5});
  const std::vector<ValidatedBrushStroke> strokes = {stroke};
  const std::vector<std::vector<BrushDisc>> discs = {stroke.discs};

  // Each step feeds the next: the centre fixes the field of view, and both fix the view that mask
  // and crop share, so that a mask pixel and a crop pixel with the same index show the same
  // direction.
  auto centre = spherical_brush_center(discs);
  ASSERT_TRUE(centre);
  auto fov = tangent_fov_for_selection(*centre, strokes);
  ASSERT_TRUE(fov) << fov.error();
  auto view = validate_tangent_view(centre->longitude, centre->latitude, *fov);
  ASSERT_TRUE(view);
  auto mask = build_removal_mask(*view, strokes, kKeepGoing);
  ASSERT_TRUE(mask) << mask.error();
  ASSERT_TRUE(measure_mask_coverage(*mask));
  ASSERT_FALSE(mask_touches_border(*mask));
  auto crop = render_tangent_view(source, view->yaw, view->pitch, view->fov);
  ASSERT_TRUE(crop) << crop.error();
  // The fill gets the hard mask; the feathered one is saved for the replay, where it goes with the
  // patch as the operation's mask.
  auto patch = telea_inpaint_checked(*crop, *mask, 5, [] { return false; });
  ASSERT_TRUE(patch);
  auto feathered = feather_removal_mask(*mask, kKeepGoing);
  ASSERT_TRUE(feathered);

  photo_composition::EditAssetPaths paths{{"patch", save_png(dir, "patch.png", *patch)},
                                          {"mask", save_png(dir, "mask.png", *feathered)}};
  models::PhotoSpatialOperation op;
  op.id = "op";
  op.asset_id = "patch";
  op.mask_asset_id = "mask";
  // The placement counts its vertical angle downwards, so the latitude changes sign here. Without
  // the minus the patch would land mirrored about the equator.
  op.placement = {centre->longitude, -centre->latitude, *fov, 0, {kPatchEdge, kPatchEdge}};
  // The replay writes into these pixels, so the original is kept apart for the byte comparison.
  RgbaImage edited = original;
  ASSERT_TRUE(photo_composition::apply_removal_operations(RgbaPixels::of(edited), std::span(&op, 1), paths));

  std::size_t object_pixels = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::size_t i = (std::size_t{y} * kWidth + x) * 4;
      // Signed distance in degrees to the nearest disc rim: negative inside the brush, 0.5 for a
      // pixel 5 degrees from a centre of radius 4.5.
      double nearest = 1e9;
      for (const BrushDisc& d : stroke.discs)
        nearest = std::min(nearest, angle_between(pixel_lon(x), pixel_lat(y), d.longitude, d.latitude) - d.radius);
      // One degree, nearly three pixels, is left unchecked around the brush; beyond it all four
      // bytes must be identical, alpha included.
      if (nearest > 1.0) {
        ASSERT_EQ(std::memcmp(&edited.pixels[i], &original.pixels[i], 4), 0)
            << c.name << ": pixel outside the brush changed at " << x << "," << y;
      }
      if (angle_between(pixel_lon(x), pixel_lat(y), c.lon, c.lat) < 2.5) {
        ++object_pixels;
        const auto bg = background(pixel_lon(x), pixel_lat(y));
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(edited.pixels[i + ch], bg[ch], 25)
              << c.name << ": object pixel " << x << "," << y << " channel " << ch;
      }
    }
  }
  // Guards against a loop that checked nothing: a radius of 2.5 degrees holds roughly 160 pixels
  // at the equator.
  EXPECT_GT(object_pixels, 20u) << c.name;
}

// At latitude 79 the object stretches over about 32 degrees of longitude, so the pole case covers
// strong distortion; at longitude 180 it lies half on each side of the image.
INSTANTIATE_TEST_SUITE_P(Places, RemovalChain,
                         ::testing::Values(Case{"front", 20, 5}, Case{"seam", 180, 0}, Case{"pole", 40, 79}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumivora::local_inpaint::removal_chain_cases
