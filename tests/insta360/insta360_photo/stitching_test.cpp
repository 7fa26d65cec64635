// Stitching synthetic dual-fisheye pictures back into the scene they were
// rendered from.
#include <gtest/gtest.h>

#include <cmath>

#include "insp_fixture.h"
#include "insta360_photo/stitching.h"

namespace stitching_cases {

namespace {

using namespace lumivora::insta360_photo;
using namespace insp_fixture;

// Takes the lens geometry through its text form, so these tests also depend on the description
// parser. The result is dereferenced unchecked: a setup passed here has to yield a description
// that parses.
std::vector<FisheyeLens> lenses_for(const LensSetup& setup) {
  return *lumivora::video::parse_lens_description(lens_description(setup), std::nullopt);
}

// |sin| of the angle between pixel (c, r)'s direction and the seam plane.
double seam_sine(std::uint32_t c, std::uint32_t r, std::uint32_t w, std::uint32_t h, const StitchSeam& seam) {
  // Elements 6 to 8 of the frame are the seam plane's normal. The dot product of two unit vectors
  // is the cosine of the angle between them, which equals the sine of the angle to the plane.
  const auto d = equirect_direction(c, r, w, h);
  return std::abs(d[0] * seam.frame[6] + d[1] * seam.frame[7] + d[2] * seam.frame[8]);
}

// Fits the seam, renders with it and compares the result with the scene drawn directly. The same
// comparison with an unfitted seam then shows that the fit is what makes the seam match.
TEST(Stitching, FitsTheSceneDistanceAroundTheSeamAndRendersTheScene) {
  const LensSetup setup;  // scene at inverse distance 1, lenses 0.03 off centre
  const auto picture = render_dual_fisheye(setup);
  const auto lenses = lenses_for(setup);
  const auto seam = fit_stitch_seam(picture, lenses);
  int at_one = 0;
  // Adds one for each segment that is exactly 1.0; there is no tolerance, so a near miss doesn't
  // count.
  for (double d : seam.depths) at_one += d == 1.0;
  EXPECT_GE(at_one, 20) << "most seam segments find the scene's distance";
  EXPECT_EQ(seam.base_depth, 1.0);

  const std::uint32_t w = 800, h = 400;
  const auto out = render_stitched_rows(picture, lenses, kIdentity, seam, w, h);
  const auto truth = render_equirect_truth(w, h);
  // The limits are kept as sines because seam_sine returns a sine. Sine rises steadily from 0 to
  // 90 degrees, so comparing sines orders the angles correctly.
  const double sin3 = std::sin(3 * std::numbers::pi / 180), sin10 = std::sin(10 * std::numbers::pi / 180);
  // Pixels more than 10 degrees off the seam and those within 3 degrees are averaged apart, as a
  // few bad pixels at the seam would vanish in a mean over the whole picture.
  const double away =
      mean_abs_difference(out, truth, [&](auto c, auto r) { return seam_sine(c, r, w, h, seam) > sin10; });
  const double at_seam =
      mean_abs_difference(out, truth, [&](auto c, auto r) { return seam_sine(c, r, w, h, seam) < sin3; });
  EXPECT_LT(away, 0.5);
  EXPECT_LT(at_seam, 0.6);

  // The default seam (0.5) puts the lenses' images apart by the parallax at the seam.
  const auto misfit = render_stitched_rows(picture, lenses, kIdentity, default_stitch_seam(lenses), w, h);
  const double misfit_seam =
      mean_abs_difference(misfit, truth, [&](auto c, auto r) { return seam_sine(c, r, w, h, seam) < sin3; });
  // A relative limit: it shows that the at_seam check can tell a wrong distance from the right
  // one.
  EXPECT_GT(misfit_seam, at_seam * 5);
}

TEST(Stitching, SameBytesOnOneThreadAndOnMany) {
  const LensSetup setup{.tile = 200};
  const auto picture = render_dual_fisheye(setup);
  const auto lenses = lenses_for(setup);
  const auto one = fit_stitch_seam(picture, lenses, 1);
  const auto many = fit_stitch_seam(picture, lenses, 7);
  EXPECT_EQ(one.depths, many.depths);
  EXPECT_EQ(one.base_depth, many.base_depth);
  // Both renderings use the seam fitted on one thread, so a difference in the bytes can come only
  // from rendering. The 203 rows don't divide evenly among 32 threads.
  const auto a = render_stitched_rows(picture, lenses, kIdentity, one, 401, 203, 1);
  const auto b = render_stitched_rows(picture, lenses, kIdentity, one, 401, 203, 32);
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(Stitching, MirroredLensTileAndSeamDefaults) {
  // Lens 0 stored mirrored in its half: the same scene comes out.
  const LensSetup mirrored{.tile = 200, .mirrored = true};
  const auto lenses = lenses_for(mirrored);
  // A mirrored tile is described by a negative width: it starts at the middle, 0.5, and runs left
  // by 0.5.
  EXPECT_EQ(lenses[0].rect, (std::array<double, 4>{0.5, 0, -0.5, 1}));
  const auto picture = render_dual_fisheye(mirrored);
  const auto out = render_stitched_rows(picture, lenses, kIdentity, fit_stitch_seam(picture, lenses), 400, 200);
  // The mask accepts every pixel, so the seam counts here too.
  EXPECT_LT(mean_abs_difference(out, render_equirect_truth(400, 200), [](auto, auto) { return true; }), 0.6);

  // No baseline, or a flat picture around the seam: the default seam.
  const LensSetup centred{.tile = 200, .offset = 0};
  // One grey level everywhere, in the 400 x 200 size of two 200-pixel tiles side by side. Without
  // contrast no distance fits better than another.
  const auto flat = RgbImage{400, 200, std::vector<std::uint8_t>(400 * 200 * 3, 90)};
  for (const auto& seam : {fit_stitch_seam(render_dual_fisheye(centred), lenses_for(centred)),
                           fit_stitch_seam(flat, lenses_for(LensSetup{.tile = 200}))}) {
    for (double d : seam.depths) EXPECT_EQ(d, 0.5);
    EXPECT_EQ(seam.base_depth, 0.5);
  }
}

TEST(Stitching, OneLensRigShowsOnlyWhatThatLensSees) {
  auto lenses = lenses_for(LensSetup{.tile = 200});
  lenses.resize(1);
  // With one lens the tile fills the picture, so its region becomes the whole width instead of a
  // half.
  lenses[0].rect = {0, 0, 1, 1};
  // A 200 x 200 picture holding only lens 0's tile.
  const auto both = render_dual_fisheye(LensSetup{.tile = 200});
  // Rows of the source are 400 pixels wide and rows of the target 200, at three bytes a pixel.
  // Copying 200 pixels from each row's start keeps the left tile.
  RgbImage single{200, 200, std::vector<std::uint8_t>(200 * 200 * 3)};
  for (std::uint32_t y = 0; y < 200; ++y)
    std::copy_n(both.pixels.begin() + y * 400 * 3, 200 * 3, single.pixels.begin() + y * 200 * 3);
  const auto out = render_stitched_rows(single, lenses, kIdentity, default_stitch_seam(lenses), 360, 180);
  // Lens 0 looks backwards (-z): the middle column (+z) is outside its 100° view.
  const std::uint8_t* front = out.pixels.data() + (90 * 360 + 180) * 3;
  // A direction that no lens sees comes out black. Row 90 of 180 is the horizon, and column 180 of
  // 360 looks straight ahead.
  EXPECT_EQ(front[0] + front[1] + front[2], 0);
  // Column 2 lies next to the picture's left edge, close to straight back and well inside the
  // lens's view.
  const std::uint8_t* back = out.pixels.data() + (90 * 360 + 2) * 3;
  EXPECT_GT(back[0] + back[1] + back[2], 0);
}

TEST(Stitching, SeamDistanceBetweenSegmentsAndAwayFromTheSeam) {
  StitchSeam seam = default_stitch_seam(lenses_for(LensSetup{}));
  // Giving each segment its own index as value lets an expected result show directly which
  // segments were mixed and how much of each.
  for (int i = 0; i < 24; ++i) seam.depths[i] = i;
  seam.base_depth = 100;
  const lumivora::video::Vec3 u{seam.frame[0], seam.frame[1], seam.frame[2]};
  const lumivora::video::Vec3 w{seam.frame[3], seam.frame[4], seam.frame[5]};
  const lumivora::video::Vec3 axis{seam.frame[6], seam.frame[7], seam.frame[8]};
  // Builds a unit direction: theta turns within the seam plane, spanned by u and w, and off_plane
  // tilts it towards the plane's normal.
  auto at = [&](double theta, double off_plane) {
    const double c = std::cos(off_plane), s = std::sin(off_plane);
    return seam_inverse_distance(seam, {c * (std::cos(theta) * u[0] + std::sin(theta) * w[0]) + s * axis[0],
                                        c * (std::cos(theta) * u[1] + std::sin(theta) * w[1]) + s * axis[1],
                                        c * (std::cos(theta) * u[2] + std::sin(theta) * w[2]) + s * axis[2]});
  };
  // The 24 segments span 15 degrees each and start at -180 degrees, so segment 0 has its centre at
  // half a step.
  const double step = 2 * std::numbers::pi / 24;
  EXPECT_NEAR(at(-std::numbers::pi + 0.5 * step, 0), 0, 1e-9);      // centre of segment 0
  EXPECT_NEAR(at(-std::numbers::pi + 1.0 * step, 0), 0.5, 1e-9);    // half way to segment 1
  // A quarter step lies a quarter of a segment before the centre of segment 0, which gives 0.75 x
  // 0 + 0.25 x 23 = 5.75.
  EXPECT_NEAR(at(-std::numbers::pi + 0.25 * step, 0), 5.75, 1e-9);  // wraps between 23 and 0
  EXPECT_EQ(at(0.3, 41 * std::numbers::pi / 180), 100);             // beyond 40°: the base value
  // At 26 degrees off the plane the value must lie strictly between the segment's 0 and the base
  // 100, which proves a blend without fixing its curve.
  const double blended = at(-std::numbers::pi + 0.5 * step, 26 * std::numbers::pi / 180);
  EXPECT_GT(blended, 0);
  EXPECT_LT(blended, 100);
}

}  // namespace

}  // namespace stitching_cases
