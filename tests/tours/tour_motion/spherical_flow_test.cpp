// The motion estimate on flow fields rendered from a known camera motion: a
// turn about the vertical, a walk forward over level ground, and flow too
// thin to trust.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tour_motion/spherical_flow.h"

namespace spherical_flow_cases {

namespace {

using namespace lumivora::tour_motion;
constexpr double kPi = std::numbers::pi;
constexpr int W = 960, H = 480;

Vec3 direction_of(double x, double y) {
  const double lat = kPi / 2 - (y + 0.5) * kPi / H, lon = (x + 0.5) * 2 * kPi / W - kPi;
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// The pixel displacement that takes direction d to d2.
std::pair<double, double> displacement(const Vec3& d, const Vec3& d2) {
  const double lat = std::asin(d[1]), lon = std::atan2(d[0], d[2]);
  const double lat2 = std::asin(std::clamp(d2[1], -1.0, 1.0)), lon2 = std::atan2(d2[0], d2[2]);
  double dlon = lon2 - lon;
  if (dlon > kPi) dlon -= 2 * kPi;
  if (dlon < -kPi) dlon += 2 * kPi;
  return {dlon * W / (2 * kPi), -(lat2 - lat) * H / kPi};
}

Vec3 unit(const Vec3& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

// Flow of a camera one height above level ground, turning by `turn` radians
// about the vertical and travelling `travel` (camera heights) between the frames;
// points above the horizon lie 40 heights away.
std::vector<float> rendered_flow(double turn, const Vec3& travel) {
  std::vector<float> flow(std::size_t(W) * H * 2);
  const double c = std::cos(turn), s = std::sin(turn);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const Vec3 d = direction_of(x, y);
      const double distance = d[1] < -0.05 ? -1 / d[1] : 40;
      const Vec3 moved{d[0] * distance - travel[0], d[1] * distance - travel[1], d[2] * distance - travel[2]};
      // The camera turned left by `turn`: the scene turns the other way in its view.
      const Vec3 seen{c * moved[0] - s * moved[2], moved[1], s * moved[0] + c * moved[2]};
      const auto [dx, dy] = displacement(d, unit(seen));
      flow[(std::size_t(y) * W + x) * 2] = static_cast<float>(dx);
      flow[(std::size_t(y) * W + x) * 2 + 1] = static_cast<float>(dy);
    }
  return flow;
}

std::vector<float> textured_luma(float amplitude) {
  std::vector<float> luma(std::size_t(W) * H);
  std::minstd_rand random(3);
  for (auto& v : luma) v = 128 + amplitude * (static_cast<float>(random() % 1000) / 1000.f - 0.5f);
  return luma;
}

TEST(SphericalFlow, GridCoversTheBandBetweenTheFeetAndTheSky) {
  const auto grid = build_flow_sample_grid();
  ASSERT_EQ(grid.size(), 5040u);
  EXPECT_EQ(grid.front().y, 84u);
  EXPECT_EQ(grid.back().y, 412u);
  EXPECT_EQ(grid.front().x, 4u);
  EXPECT_EQ(grid[119].x, 956u);
}

TEST(SphericalFlow, RecoversATurnAndAWalkForward) {
  const auto grid = build_flow_sample_grid();
  const auto luma = textured_luma(120);
  // A turn of 2 degrees in 0.1 s, standing still: 20 degrees a second about y.
  const auto turn = estimate_frame_motion(grid, rendered_flow(2 * kPi / 180, {0, 0, 0}), luma, 1.0, 1.1, 12);
  EXPECT_TRUE(turn.valid);
  EXPECT_NEAR(std::abs(turn.rotation[1]), 20, 0.5);
  EXPECT_NEAR(turn.rotation[0], 0, 0.5);
  EXPECT_NEAR(turn.rotation[2], 0, 0.5);
  EXPECT_EQ(turn.row, 12u);
  EXPECT_EQ(turn.time, 1.05);

  // A walk of 0.05 camera heights towards the middle column in 0.1 s.
  const auto walk = estimate_frame_motion(grid, rendered_flow(0, {0, 0, 0.05}), luma, 2.0, 2.1, 14);
  EXPECT_TRUE(walk.valid);
  EXPECT_NEAR(walk.direction[2], 1, 0.02) << "forwards, not backwards";
  ASSERT_EQ(walk.values.size(), 3u);
  EXPECT_NEAR(walk.values[1], 0.5, 0.05) << "half a camera height a second";
  EXPECT_GT(walk.inlier_share, 0.8);
  for (double r : walk.rotation) EXPECT_NEAR(r, 0, 0.5);
}

TEST(SphericalFlow, FlatPicturesOrUnusableFlowAreNotValid) {
  const auto grid = build_flow_sample_grid();
  const auto flow = rendered_flow(0, {0, 0, 0.05});
  const auto flat = estimate_frame_motion(grid, flow, textured_luma(0), 0, 0, 2);
  EXPECT_FALSE(flat.valid);
  EXPECT_TRUE(flat.values.empty());
  EXPECT_EQ(flat.inlier_share, 0);
  EXPECT_TRUE(std::isnan(flat.weight));
  EXPECT_EQ(flat.direction, (Vec3{1, 0, 0}));
  std::vector<float> broken(flow.size(), std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(estimate_frame_motion(grid, broken, textured_luma(120), 0, 0.1, 2).valid);
}

TEST(TourScan, QuantilePicks) {
  std::vector<double> values(30);
  for (int i = 0; i < 30; ++i) values[i] = i * 10.0;
  const double fractions[] = {0.2, 0.35, 0.5};
  EXPECT_EQ(collect_quantile_picks(values, fractions), (std::vector<double>{60, 100, 150}));
  // Fractions outside 0..1 stay inside the list.
  const double wild[] = {1.0, -0.5};
  EXPECT_EQ(collect_quantile_picks(values, wild), (std::vector<double>{290, 0}));
  EXPECT_TRUE(collect_quantile_picks({}, fractions).empty());
}

}  // namespace

}  // namespace spherical_flow_cases
