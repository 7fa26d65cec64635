/*
 * Lens description strings are built from small numeric blocks, parsed into fisheye lenses, and
 * compared with hand-computed values and with a picture painted through the inverse lens models.
 * The block helpers fix the field order of a layout, join lays blocks end to end, and description
 * puts the lens count in front and the trailing code behind. Parsed lenses then go through
 * project_ray_to_lens, which turns a world direction into tile coordinates u and v plus Z, the
 * cosine of its angle to the lens axis. round_trip closes the loop: unproject paints the picture,
 * and projection must find the same scene values again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "video/lens_models.h"

namespace lumivora::video::lens_models_cases {
namespace {

// "n_" + values + trailing code, joined by "_".
std::string description(int n, const std::vector<double>& values, double trailing) {
  // std::to_string writes six decimals, so a finer value is rounded before the parser sees it.
  // With n = 1, values {300} and trailing 0 the text is 1_300.000000_0.000000.
  std::string s = std::to_string(n);
  for (double v : values) s += "_" + std::to_string(v);
  return s + "_" + std::to_string(trailing);
}

// Layout A lens block: xi, fx, fy, cx, cy, yaw, pitch, roll, t(3), k(3), p(2), frame(2), unused.
std::vector<double> mei_block(double xi, double f, double cx, double cy, double yaw, Vec3 t = {}) {
  // The 19 fields are positional. Two such blocks plus the count and the trailing code give 40
  // values, and a single extra value is enough for the text to be refused.
  return {xi, f, f, cx, cy, yaw, 0, 0, t[0], t[1], t[2], 0, 0, 0, 0, 0, 400, 200, 0};
}

// Layout D lens block: radius, cx, cy, yaw, pitch, roll.
std::vector<double> equi_block(double radius, double cx, double cy, double yaw) { return {radius, cx, cy, yaw, 0, 0}; }

// Order matters: lens 0 comes first, and layout D expects the frame size after its last lens
// block, so that pair is passed as a block of its own.
std::vector<double> join(std::initializer_list<std::vector<double>> parts) {
  std::vector<double> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(LensModels, RecognisesLayoutsByValueCount) {
  std::string layout_a = description(2, join({mei_block(1, 100, 100, 100, 0), mei_block(1, 100, 300, 100, 0)}), 0);
  std::string layout_d = description(1, join({equi_block(300, 500, 500, 0), {1000, 1000}}), 0);
  std::string layout_c =
      description(1, std::vector<double>{300, 500, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 1000, 0}, 0);
  // 27 values plus count and trailing code make 29. The indices used are xi at 0, the focal
  // lengths at 1 and 2, the centre at 3 and 4, and the frame size at 24 and 25.
  std::vector<double> b(27, 0);
  b[0] = 0.5, b[1] = b[2] = 100, b[3] = b[4] = 100, b[24] = 200, b[25] = 200;
  std::string layout_b = description(1, b, 0);
  struct Case {
    std::string name, text;
    bool accepted;
  } cases[] = {
      {"layout A, two lenses", layout_a, true},
      {"layout A with one value more", layout_a + "_0", false},
      {"layout B", layout_b, true},
      {"layout C, 18 values", layout_c, true},
      {"layout D, 10 values", layout_d, true},
      {"surrounding spaces", "  " + layout_d + "\n", true},
      {"doubled underscore", "1__" + layout_d.substr(2), false},
      {"lens count 3", "3" + layout_d.substr(1), false},
      {"fewer than 8 values", "1_2_3_4_5_6_7", false},
      {"not a number", layout_d.substr(0, layout_d.size() - 1) + "x", false},
      {"infinite value", layout_d + "_inf", false},
      {"translation of 0.2",
       description(2, join({mei_block(1, 100, 100, 100, 0, {0.2, 0, 0}), mei_block(1, 100, 300, 100, 0)}), 0), false},
      {"negative xi", description(2, join({mei_block(-0.1, 100, 100, 100, 0), mei_block(1, 100, 300, 100, 0)}), 0),
       false},
      {"radius 0", description(1, join({equi_block(0, 500, 500, 0), {1000, 1000}}), 0), false},
  };
  // Parser and rig builder must agree on every row, so a text that one accepts can't fail later in
  // the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lenses = parse_lens_description(c.text, std::nullopt);
    EXPECT_EQ(lenses.has_value(), c.accepted);
    EXPECT_EQ(build_lens_rig(c.text, std::nullopt).has_value(), c.accepted);
  }
  auto b_lens = parse_lens_description(layout_b, std::nullopt)->at(0);
  EXPECT_EQ(b_lens.xi, 0.5);
  // A negative xi marks the equidistant model, which is why a description may not supply one
  // itself. unproject below branches on the same sign.
  auto c_lens = parse_lens_description(layout_c, std::nullopt)->at(0);
  EXPECT_EQ(c_lens.xi, -1);
  // The radius is the distance in pixels at which a ray 100° off the axis lands, and 1.7453 is
  // 100° in radians. Dividing by both that and the frame width gives tile widths per radian, about
  // 0.172 here.
  EXPECT_NEAR(c_lens.fx, 300 / 1.7453292519943295 / 1000, 1e-15);
}

TEST(LensModels, RotationsPositionsAndTiles) {
  // The base rotation formula equals the constant matrix, for one and two lenses.
  Mat3 two = mat_mul(transpose(rotation_from_euler_degrees(0, 0, 90, 0, 2)), rotation_y(std::numbers::pi));
  // With 2 as the last argument a further half turn about y is needed to reach the base matrix;
  // with 1 the transpose alone is enough.
  Mat3 one = transpose(rotation_from_euler_degrees(0, 0, 90, 0, 1));
  const Mat3 base = {0, 0, -1, 1, 0, 0, 0, -1, 0};
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(two[i], base[i], 1e-15);
    EXPECT_NEAR(one[i], base[i], 1e-15);
  }

  std::string text = description(
      2, join({mei_block(1, 100, 100, 100, 0, {0, 0, 0.02}), mei_block(1, 100, 300, 100, 0, {0, 0, -0.02})}), 1280);
  auto lenses = *parse_lens_description(text, std::nullopt);
  // A rect is x, y, width, height in fractions of the frame, and a negative width means a mirrored
  // tile. For lens 0, u = 0 lies at x = 0.5 and u = 1 at x = 0.
  EXPECT_EQ(lenses[0].rect, (std::array<double, 4>{0.5, 0, -0.5, 1}));
  EXPECT_EQ(lenses[1].rect, (std::array<double, 4>{0.5, 0, 0.5, 1}));
  // The centre is stored relative to the tile: pixel 300 minus the tile's start at 200, plus half
  // a pixel to reach the pixel's middle, over the tile width of 200, which is 0.5025.
  EXPECT_NEAR(lenses[1].cx, (300 - 200 + 0.5) / 200, 1e-15);
  // Seen from the world the offsets are opposite, and the inverse distance moves the projection.
  Vec3 w0 = mat_apply(transpose(lenses[0].rotation), lenses[0].lens_offset);
  // lens_offset is held in the lens's own frame, so the transposed rotation has to bring both into
  // world axes before they can be added.
  Vec3 w1 = mat_apply(transpose(lenses[1].rotation), lenses[1].lens_offset);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w0[i] + w1[i], 0, 1e-15);
  EXPECT_NEAR(norm(lenses[0].lens_offset), 0.02, 1e-15);
  Vec3 ray = {0.3, 0.2, 1};
  // Use the lens whose axis is nearer to the ray, since the other one may have it behind its
  // plane.
  int seeing = project_ray_to_lens(lenses[0], ray, 0).Z > project_ray_to_lens(lenses[1], ray, 0).Z ? 0 : 1;
  // At inverse distance 0 the point is infinitely far and the lens offset has no effect; at 2 it
  // is half a unit away and an offset of 0.02 shifts u.
  EXPECT_NE(project_ray_to_lens(lenses[seeing], ray, 0).u, project_ray_to_lens(lenses[seeing], ray, 2).u);

  auto single =
      *parse_lens_description(description(1, join({equi_block(300, 500, 500, 0), {1000, 1000}}), 1280), std::nullopt);
  // A lone lens takes the whole frame and isn't mirrored, even with the same trailing code 1280
  // that mirrors lens 0 of a pair.
  EXPECT_EQ(single[0].rect, (std::array<double, 4>{0, 0, 1, 1}));
  EXPECT_EQ(single[0].lens_offset, (Vec3{0, 0, 0}));
}

TEST(LensModels, EquidistantProjectionAndWindow) {
  auto lens =
      parse_lens_description(description(1, join({equi_block(400, 499.5, 499.5, 0), {1000, 1000}}), 0), std::nullopt)
          ->at(0);
  // The rotation takes world to lens coordinates, so its third row is the optical axis seen from
  // the world, and the first row is the lens's x direction.
  Vec3 axis = {lens.rotation[6], lens.rotation[7], lens.rotation[8]};
  // The ray has length 3 while Z must still come out as 1, so the projection has to normalise its
  // input.
  auto centre = project_ray_to_lens(lens, scaled(axis, 3.0), 0);
  EXPECT_NEAR(centre.u, 0.5, 1e-12);
  EXPECT_NEAR(centre.v, 0.5, 1e-12);
  EXPECT_NEAR(centre.Z, 1, 1e-12);
  // 100° off the axis lands `radius` pixels from the centre.
  Vec3 side = {lens.rotation[0], lens.rotation[1], lens.rotation[2]};
  const double a = 100 * std::numbers::pi / 180;
  Vec3 ray = scaled(axis, std::cos(a)) + scaled(side, std::sin(a));
  auto p = project_ray_to_lens(lens, ray, 0);
  EXPECT_NEAR(p.u * 1000 - 500, 400, 1e-9);
  EXPECT_NEAR(p.v, 0.5, 1e-12);
  // cos 100° is about -0.174: the ray is behind the lens plane and yet inside the image, so
  // visibility is decided by min_axis_cos and not by the sign of Z.
  EXPECT_LT(p.Z, 0);
  EXPECT_GE(p.Z, lens.min_axis_cos - 1e-12);

  // A window of the tile's aspect rescales and crops; another aspect is ignored.
  LensWindow w{2000, 2000, 1800, 1800, 10, -20};
  PixelTransform t = lens_pixel_transform(
      {.equidistant = true, .cx = 499.5, .cy = 499.5, .radius = 400, .frame_width = 1000, .frame_height = 1000}, 0, 1,
      w);
  // The 1000-pixel tile is scaled by 2, putting the centre at 999.5. The crop removes (2000 -
  // 1800) / 2 = 100 and the shift another 10, and the half pixel is added back: 890 / 1800, about
  // 0.494. The focal length scales by 2 / 1800 in the same way.
  EXPECT_NEAR(t.cx, (2 * 500 - 0.5 - 100 - 10 + 0.5) / 1800, 1e-12);
  EXPECT_NEAR(t.cy, (2 * 500 - 0.5 - 100 + 20 + 0.5) / 1800, 1e-12);
  EXPECT_NEAR(t.fx, 2 * 400 / 1.7453292519943295 / 1800, 1e-15);
  PixelTransform ignored = lens_pixel_transform(
      {.equidistant = true, .cx = 499.5, .cy = 499.5, .radius = 400, .frame_width = 1000, .frame_height = 1000}, 0, 1,
      LensWindow{2000, 1000, 1800, 900, 0, 0});
  EXPECT_NEAR(ignored.cx, 0.5, 1e-12);

  // The unified model never divides by less than 1e-6.
  auto mei =
      parse_lens_description(description(2, join({mei_block(0, 100, 100, 100, 0), mei_block(0, 100, 300, 100, 0)}), 0),
                             std::nullopt)
          ->at(0);
  // With xi = 0 the unified model is a pinhole whose divisor is the depth alone. That is about -1
  // for this ray, so the lower limit takes over.
  Vec3 behind = {-mei.rotation[6], -mei.rotation[7], -mei.rotation[8]};
  auto far = project_ray_to_lens(mei, scaled(behind, 1.0) + Vec3{1e-3, 0, 0}, 0);
  EXPECT_TRUE(std::isfinite(far.u) && std::isfinite(far.v));
}

TEST(LensModels, SeamFrame) {
  auto two = build_lens_rig(description(2, join({mei_block(1, 100, 100, 100, 0), mei_block(1, 100, 300, 100, 0)}), 0),
                            std::nullopt);
  ASSERT_TRUE(two.has_value());
  const auto& r0 = two->lenses[0].rotation;
  const auto& r1 = two->lenses[1].rotation;
  // The seam's third axis runs from the axis of lens 0 to that of lens 1, so swapping the lenses
  // would flip it.
  Vec3 expected = Vec3{r1[6], r1[7], r1[8]} - Vec3{r0[6], r0[7], r0[8]};
  expected = scaled(expected, 1 / norm(expected));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(two->seam.frame[6 + i], expected[i], 1e-12);
  Vec3 u = {two->seam.frame[0], two->seam.frame[1], two->seam.frame[2]};
  EXPECT_NEAR(dot(u, expected), 0, 1e-12);
  EXPECT_EQ(two->seam.depths[23], 0.5);
  auto one =
      *parse_lens_description(description(1, join({equi_block(300, 500, 500, 0), {1000, 1000}}), 0), std::nullopt);
  Mat3 f = seam_frame_from_lenses(one);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[6 + i], one[0].rotation[6 + i], 1e-15);
  // An empty lens list is valid input and must still give a usable third row.
  EXPECT_EQ(seam_frame_from_lenses({})[8], 1);
}

// A known scene, projected into a dual-fisheye picture and read back through the lens models.
double scene(const Vec3& d) { return 0.5 + 0.3 * std::sin(2 * d[0]) * std::cos(d[1]) + 0.2 * d[2]; }

// The lens-frame ray of tile coordinates (u, v) for the two models without distortion.
Vec3 unproject(const FisheyeLens& f, double u, double v) {
  // Dividing by the focal length gives radians in the equidistant model and plane coordinates in
  // the unified one.
  double mx = (u - f.cx) / f.fx, my = (v - f.cy) / f.fy;
  if (f.xi < 0) {
    double theta = std::hypot(mx, my);
    // At the exact centre the divisions below would be 0 / 0.
    if (theta < 1e-12) return {0, 0, 1};
    return {mx / theta * std::sin(theta), my / theta * std::sin(theta), std::cos(theta)};
  }
  double r2 = mx * mx + my * my;
  // k scales the plane point so that the result has length 1. For xi = 1.2, mx = 1 and my = 0, k
  // is 0.974 and the ray is (0.974, 0, -0.226), about 103° off the axis. With xi above 1 the root
  // is real only up to r2 = 1 / (xi² - 1).
  double k = (f.xi + std::sqrt(1 + (1 - f.xi * f.xi) * r2)) / (r2 + 1);
  return {k * mx, k * my, k - f.xi};
}

// The text must be one the parser accepts, for a frame of 400 x 200.
void round_trip(const std::string& text) {
  auto lenses = *parse_lens_description(text, std::nullopt);
  const int W = 400, H = 200;
  std::vector<double> picture(W * H, -1);
  for (int py = 0; py < H; ++py) {
    for (int px = 0; px < W; ++px) {
      double x = (px + 0.5) / W;
      for (const FisheyeLens& f : lenses) {
        // A mirrored tile has its start to the right of its end, so the bounds are sorted first.
        // The half-open test gives a pixel on the border to one tile only.
        double lo = std::min(f.rect[0], f.rect[0] + f.rect[2]), hi = std::max(f.rect[0], f.rect[0] + f.rect[2]);
        if (x < lo || x >= hi) continue;
        double u = (x - f.rect[0]) / f.rect[2], v = ((py + 0.5) / H - f.rect[1]) / f.rect[3];
        picture[py * W + px] = scene(mat_apply(transpose(f.rotation), unproject(f, u, v)));
      }
    }
  }
  double worst = 0;
  for (int r = 0; r < 90; ++r) {
    for (int c = 0; c < 180; ++c) {
      // Cell centres two degrees apart, from -179° to 179° and from -89° to 89°, avoid the poles
      // and the wrap-around.
      double lon = ((c + 0.5) / 180 - 0.5) * 2 * std::numbers::pi, lat = ((r + 0.5) / 90 - 0.5) * std::numbers::pi;
      Vec3 d = {std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat)};
      const FisheyeLens* best = nullptr;
      LensProjection bp;
      for (const FisheyeLens& f : lenses) {
        auto p = project_ray_to_lens(f, d, 0);
        // The largest Z belongs to the lens whose axis is closest to the direction.
        if (!best || p.Z > bp.Z) best = &f, bp = p;
      }
      ASSERT_TRUE(bp.Z >= best->min_axis_cos && bp.u >= 0 && bp.u <= 1 && bp.v >= 0 && bp.v <= 1);
      // u = 1 on a tile that ends at the right edge gives column 400, which the clamp brings back
      // to 399.
      int px = std::clamp(static_cast<int>((best->rect[0] + bp.u * best->rect[2]) * W), 0, W - 1);
      int py = std::clamp(static_cast<int>((best->rect[1] + bp.v * best->rect[3]) * H), 0, H - 1);
      worst = std::max(worst, std::abs(picture[py * W + px] - scene(d)));
    }
  }
  // The tolerance covers reading the nearest pixel; a direction that hits an unpainted pixel would
  // be off by at least 1.
  EXPECT_LT(worst, 0.02);
}

// With radius 110, a ray 90° off the axis lands 99 pixels from the centre. The centre sits at
// 100.5 in a 200-pixel tile, so half a sphere ends at 199.5 and just fits.
TEST(LensModels, SceneRoundTripThroughTwoFisheyes) {
  // Equidistant back-to-back lenses of 190°, lens 0 mirrored.
  round_trip(description(2, join({equi_block(110, 100, 100, 0), equi_block(110, 300, 100, 0), {400, 200}}), 1280));
  // Unified lenses (xi = 1.2) whose image circles cover 190°.
  round_trip(description(2, join({mei_block(1.2, 60, 100, 100, 0), mei_block(1.2, 60, 300, 100, 0)}), 0));
}

}  // namespace
}  // namespace lumivora::video::lens_models_cases
