// The geometry of the Quick Remove patch: centre, view checks, projection,
// capsule rasterisation, coverage, border and feathering.
#include "local_inpaint/removal_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumivora::local_inpaint::removal_geometry_cases {
namespace {

using K = QuickRemoveErrorKind;
const std::atomic<bool> kGoOn{false};

std::string message_of(const QuickRemoveError& e) { return quick_remove_error_message(e); }

// The tests count and probe pixels on the assumption that a new mask starts all zero.
GreyImage patch_mask() { return GreyImage(kPatchEdge, kPatchEdge); }

std::size_t set_pixels(const GreyImage& mask) {
  std::size_t n = 0;
  for (auto v : mask.pixels) n += v != 0;
  return n;
}

TEST(QuickRemoveError, MessagesOfEveryKind) {
  // The field of view is printed with the decimals it has, so 7.999 does not round to an allowed
  // 8. Coverage is printed with one decimal, so 65537 of 262144 pixels, just over the limit, reads
  // as 25.0% although it is refused.
  const std::pair<QuickRemoveError, const char*> cases[] = {
      {QuickRemoveError::of(K::Cancelled), "Quick Remove was cancelled"},
      {QuickRemoveError::of(K::NoBrushPoints), "At least one brush point is required"},
      {QuickRemoveError::of(K::InvalidBrushPoint, kPitchOutOfRange),
       "Invalid brush point: pitch must be between -90 and 90 degrees"},
      {QuickRemoveError::of(K::UnstableCenter), "The brush points do not have a stable spherical center"},
      {QuickRemoveError::invalid_field_of_view(7.999),
       "The tangent field of view (7.999 degrees) must be between 8 and 90 degrees"},
      {QuickRemoveError::invalid_field_of_view(95.5),
       "The tangent field of view (95.5 degrees) must be between 8 and 90 degrees"},
      {QuickRemoveError::of(K::InvalidConfiguration, "x"), "Invalid Quick Remove configuration: x"},
      {QuickRemoveError::mask_dimension_mismatch(100, 50, 100, 49),
       "Image dimensions 100x50 do not match mask dimensions 100x49"},
      {QuickRemoveError::of(K::EmptyMask), "The brush mask is empty"},
      {QuickRemoveError::mask_too_large(65537.0f / 262144.0f, 0.25f),
       "The brush covers 25.0% of the tangent patch; the maximum is 25.0%"},
      {QuickRemoveError::of(K::PointOutsideView), "A brush point falls outside the tangent view"},
      {QuickRemoveError::of(K::Failed, "boom"), "Quick Remove failed: boom"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(message_of(error), text);
}

TEST(SphericalBrushCenter, MeanDirectionAndItsRefusals) {
  using Strokes = std::vector<std::vector<BrushDisc>>;
  // The points of both strokes count together. Symmetry puts the longitude at 20; adding the three
  // unit directions gives a latitude of about 6.7, from atan(sin 20 / (2 cos 10 + cos 20)).
  auto centre = spherical_brush_center(Strokes{{{10, 0, 1}, {30, 0, 1}}, {{20, 20, 1}}});
  ASSERT_TRUE(centre);
  EXPECT_NEAR(centre->longitude, 20, 1e-9);
  EXPECT_GT(centre->latitude, 5);

  // Longitudes run from -180 up to but not including 180, so the comparison is exact and has no
  // tolerance.
  auto seam = spherical_brush_center(Strokes{{{180, 0, 1}}});
  ASSERT_TRUE(seam);
  EXPECT_EQ(seam->longitude, -180) << "the seam wraps to -180";

  // Two opposite points cancel out and leave no direction to point the view at. A stroke without
  // points is refused in the same words as no stroke at all, and a bad point is refused even when
  // it is the sole one.
  const std::pair<Strokes, const char*> refused[] = {
      {Strokes{{{0, 0, 1}, {180, 0, 1}}}, "The brush points do not have a stable spherical center"},
      {Strokes{{}}, "At least one brush point is required"},
      {Strokes{}, "At least one brush point is required"},
      {Strokes{{{0, 0, 0}}}, "Invalid brush point: radius must be greater than zero and no more than 15 degrees"},
      {Strokes{{{0, 91, 1}}}, "Invalid brush point: pitch must be between -90 and 90 degrees"},
      {Strokes{{{std::nan(""), 0, 1}}}, "Invalid brush point: coordinates and radius must be finite"},
  };
  for (const auto& [strokes, text] : refused) {
    auto result = spherical_brush_center(strokes);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(message_of(result.error()), text);
  }
}

TEST(TangentViewCheck, BoundsAreInclusiveAndYawWraps) {
  EXPECT_TRUE(validate_tangent_view(0, 0, 8));
  EXPECT_TRUE(validate_tangent_view(0, 90, 90));
  // 540 less two full turns is -180, the end of the range that is kept.
  EXPECT_EQ(validate_tangent_view(540, 0, 30)->yaw, -180);
  EXPECT_EQ(message_of(validate_tangent_view(0, 0, 7.999).error()),
            "The tangent field of view (7.999 degrees) must be between 8 and 90 degrees");
  // A bad centre is reported as an invalid brush point, not as a kind of its own, so a caller that
  // switches on the kind sees both alike.
  EXPECT_EQ(message_of(validate_tangent_view(0, 90.0001, 30).error()),
            "Invalid brush point: the tangent center must be a finite spherical coordinate");
  EXPECT_EQ(validate_tangent_view(0, 0, std::numeric_limits<double>::infinity()).error().kind, K::InvalidFieldOfView);
}

TEST(ProjectBrushPoint, CentreRadiusAndOutsideRule) {
  // A patch 512 pixels wide over 30 degrees has its plane 256 / tan 15 = 955 pixels from the
  // viewer; the pixel figures below follow from that.
  const PatchBasis basis = patch_basis(*validate_tangent_view(40, 20, 30));
  auto centre = project_brush_point({40, 20, 0.001}, basis);
  ASSERT_TRUE(centre);
  // Pixel centres have whole coordinates from 0 to 511, so the middle of the patch falls between
  // two pixels, at 255.5.
  EXPECT_NEAR(centre->x, 255.5, 1e-9);
  EXPECT_NEAR(centre->y, 255.5, 1e-9);
  // 0.001 degrees is about 0.017 pixels here, which could miss each pixel centre; the radius is
  // therefore raised to 0.75.
  EXPECT_EQ(centre->radius, 0.75) << "tiny discs still cover their pixel";

  auto right = project_brush_point({45, 20, 1}, basis);
  ASSERT_TRUE(right);
  EXPECT_GT(right->x, 255.5) << "longitude grows to the right";
  auto up = project_brush_point({40, 25, 1}, basis);
  ASSERT_TRUE(up);
  EXPECT_LT(up->y, 255.5) << "latitude grows upwards";

  EXPECT_EQ(project_brush_point({130, 20, 1}, basis).error().kind, K::PointOutsideView) << "90 degrees away";
  // This is the point exactly opposite the view centre. Dividing by its negative depth would
  // project it back onto the middle of the patch, so the depth has to be tested before the
  // position.
  EXPECT_EQ(project_brush_point({-140, -20, 1}, basis).error().kind, K::PointOutsideView) << "behind the viewer";
  // A centre projected past the right edge (x about 545) whose disc reaches back in is kept.
  auto overhanging = project_brush_point({58, 20, 4}, basis);
  ASSERT_TRUE(overhanging);
  EXPECT_GT(overhanging->x, 511);
  // The same centre at x about 545 with a radius of some 2 pixels ends near 543, short of the last
  // column 511, so nothing of the disc is left to draw.
  EXPECT_EQ(project_brush_point({58, 20, 0.1}, basis).error().kind, K::PointOutsideView);
}

TEST(RasterizeBrushSegment, CapsulesClippedToThePatch) {
  // Equal ends stand for a single dab. The neighbours are one pixel away, more than 0.75, so just
  // the centre pixel is set.
  GreyImage single = patch_mask();
  ASSERT_TRUE(rasterize_brush_segment(single, {100, 200, 0.75}, {100, 200, 0.75}, kGoOn));
  EXPECT_EQ(set_pixels(single), 1u);
  EXPECT_EQ(single.at(100, 200), 255);

  // Interpolating the radius divides by the segment's length, which is close to zero here. Had the
  // second radius of 9 been used, x = 104 would be set as well.
  GreyImage nearly_same = patch_mask();
  ASSERT_TRUE(rasterize_brush_segment(nearly_same, {100, 100, 3}, {100 + 1e-9, 100, 9}, kGoOn));
  EXPECT_EQ(nearly_same.at(103, 100), 255);
  EXPECT_EQ(nearly_same.at(104, 100), 0) << "a degenerate segment is the first disc with the first radius";

  // The radius grows evenly from 2 to 6 over 40 pixels. The rim itself counts as inside, as (140,
  // 106) shows at a distance of exactly 6, while (100, 103) is 3 away from an end of radius 2.
  GreyImage capsule = patch_mask();
  ASSERT_TRUE(rasterize_brush_segment(capsule, {100, 100, 2}, {140, 100, 6}, kGoOn));
  EXPECT_EQ(capsule.at(120, 103), 255) << "radius 4 halfway";
  EXPECT_EQ(capsule.at(120, 105), 0);
  EXPECT_EQ(capsule.at(140, 106), 255);
  EXPECT_EQ(capsule.at(100, 103), 0);

  // The centre lies outside the mask at x = -3; with radius 5 the disc reaches x = 2, so columns 0
  // to 2 are drawn and column 3 is not.
  GreyImage edge = patch_mask();
  ASSERT_TRUE(rasterize_brush_segment(edge, {-3, 10, 5}, {-3, 10, 5}, kGoOn));
  EXPECT_EQ(edge.at(0, 10), 255) << "a disc hanging over the edge is drawn clipped";
  EXPECT_EQ(edge.at(2, 10), 255);
  EXPECT_EQ(edge.at(3, 10), 0);

  // The flag is already up at the call, so even this tiny disc has to notice it.
  const std::atomic<bool> stop{true};
  GreyImage cancelled = patch_mask();
  EXPECT_EQ(rasterize_brush_segment(cancelled, {10, 10, 3}, {10, 10, 3}, stop).error().kind, K::Cancelled);
}

TEST(MaskChecks, CoverageLimitAndBorder) {
  GreyImage mask = patch_mask();
  EXPECT_EQ(measure_mask_coverage(mask).error().kind, K::EmptyMask);
  EXPECT_FALSE(mask_touches_border(mask));
  // 65536 pixels are 128 full rows, from row 10 to row 137, and exactly a quarter of 512 by 512.
  for (std::size_t i = 0; i < 65536; ++i) mask.pixels[kPatchEdge * 10 + i] = 255;
  auto quarter = measure_mask_coverage(mask);
  ASSERT_TRUE(quarter) << "exactly 25% passes";
  EXPECT_EQ(quarter->masked_pixels, 65536u);
  EXPECT_EQ(quarter->coverage, 0.25f);
  // One more pixel tips the mask over the limit. Its value of 1 shows that a pixel counts as
  // masked as soon as it is not zero.
  mask.pixels[kPatchEdge * 10 + 65536] = 1;
  EXPECT_EQ(message_of(measure_mask_coverage(mask).error()),
            "The brush covers 25.0% of the tangent patch; the maximum is 25.0%");

  // One pixel on each of the four sides, with a faint value of 9: nonzero is enough here too.
  for (auto [x, y] : {std::pair{0u, 200u}, {511u, 200u}, {200u, 0u}, {200u, 511u}}) {
    GreyImage one = patch_mask();
    one.at(x, y) = 9;
    EXPECT_TRUE(mask_touches_border(one)) << x << "," << y;
  }
  // One step in from the left and bottom sides, so the border is exactly one pixel wide.
  GreyImage inside = patch_mask();
  inside.at(1, 510) = 255;
  EXPECT_FALSE(mask_touches_border(inside));
}

TEST(FeatherRemovalMask, RampsOverFourPixelsFromTheEdge) {
  // A 9 by 9 square centred on (204, 104), just large enough to hold the four steps of the ramp
  // and a full middle.
  GreyImage square = patch_mask();
  for (std::uint32_t y = 100; y < 109; ++y)
    for (std::uint32_t x = 200; x < 209; ++x) square.at(x, y) = 255;
  for (std::uint32_t x = 10; x < 300; ++x) square.at(x, 300) = 255;  // a one-pixel line
  // All neighbours of (0, 50) that lie inside the image are set, so the missing one beyond the
  // left side is what makes it an edge pixel.
  square.at(0, 50) = square.at(1, 50) = square.at(0, 49) = square.at(0, 51) = 255;
  auto feathered = feather_removal_mask(square, kGoOn);
  ASSERT_TRUE(feathered);
  // Step k of the ramp is 255 * k / 4, rounded: 63.75 gives 64, 127.5 gives 128 and 191.25 gives
  // 191. From the fourth pixel inwards the value stays at 255.
  const int rings[] = {64, 128, 191, 255, 255};
  for (std::uint32_t ring = 0; ring < 5; ++ring) EXPECT_EQ(feathered->at(200 + ring, 104), rings[ring]) << ring;
  EXPECT_EQ(feathered->at(204, 100), 64);
  // The ramp runs inwards, so the mask does not grow beyond the brushed pixels.
  EXPECT_EQ(feathered->at(199, 104), 0);
  // Each pixel of a thin line is an edge pixel, so the line stays at a quarter of full strength
  // along its whole length.
  for (std::uint32_t x = 10; x < 300; ++x) ASSERT_EQ(feathered->at(x, 300), 64) << x;
  EXPECT_EQ(feathered->at(0, 50), 64) << "a pixel on the image border is an edge pixel";

  const std::atomic<bool> stop{true};
  EXPECT_EQ(feather_removal_mask(square, stop).error().kind, K::Cancelled);
  // A mask without pixels is reported as empty, the same kind as a mask with nothing set.
  EXPECT_EQ(feather_removal_mask(GreyImage(0, 0), kGoOn).error().kind, K::EmptyMask);
}

}  // namespace
}  // namespace lumivora::local_inpaint::removal_geometry_cases
