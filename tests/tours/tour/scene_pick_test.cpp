#include "tour/scene_pick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumivora::tour_pick::scene_pick_cases {
namespace {

using tour_motion::FrameMotion;
using tour_motion::SceneCandidate;
using tour_motion::TourAnalysis;

constexpr double kFps = 30;

// A walk at one ground speed (1 camera height a second, 1.7 path units) along
// legs of the given headings (degrees) and durations. Prints depend only on the
// place: the angle around (cx, cy), damped so neighbouring places stay close.
struct Leg {
  double yaw, seconds;
};

TourAnalysis walk(const std::vector<Leg>& legs, double cx = 0, double cy = 0) {
  TourAnalysis a;
  double x = 0, y = 0, t = 0;
  std::uint64_t row = 0;
  for (const Leg& leg : legs) {
    const double yaw = leg.yaw * std::numbers::pi / 180;
    for (double s = 0; s < leg.seconds - 1e-9; s += 1 / kFps, ++row, t = row / kFps) {
      a.rows.push_back({t, 1.0});
      if (row % 2 == 0 && row >= 2) {
        FrameMotion m;
        m.values = {1, 1, 1};
        m.time = t;
        m.row = row;
        m.direction = {std::sin(yaw), 0, std::cos(yaw)};
        m.weight = 1;
        m.valid = true;
        a.motions.push_back(m);
      }
      if (row % 5 == 0) {
        const double theta = std::atan2(y - cy, x - cx);
        std::vector<float> print(384, 0.0f);
        print[0] = static_cast<float>(std::cos(theta));
        print[1] = static_cast<float>(std::sin(theta));
        print[2] = 3;
        for (float& v : print) v /= static_cast<float>(std::sqrt(10.0));
        a.candidates.push_back({print, row});
      }
      x += 1.7 / kFps * std::sin(yaw);
      y += 1.7 / kFps * std::cos(yaw);
    }
  }
  return a;
}

TEST(ScenePick, StraightWalkPlacesStopsEveryMaxStepAndAnEndStop) {
  const TourAnalysis a = walk({{0, 20}}, -1000, 0);  // 34 path units north, prints nearly unchanged
  for (std::uint8_t density : {3, 5}) {
    const TourPickParams p = params_for_density(density);
    const PickedScenes picked = pick_scenes(a, p);
    const auto& stops = picked.pick.stops;
    ASSERT_GE(stops.size(), 3u) << int(density);
    EXPECT_EQ(stops.front().reason, "start");
    EXPECT_EQ(stops.back().reason, "end");
    for (std::size_t i = 1; i + 1 < stops.size(); ++i) {
      EXPECT_EQ(stops[i].reason, "distance");
      EXPECT_EQ(picked.pick.links[i - 1].kind, "walk");
      EXPECT_EQ(picked.pick.links[i - 1].to, i);
      // Triggered maxStep beyond the previous stop, each stop then lies on the
      // sharpest (here the first) row within half a second: 0.85 units back.
      const double gap = stops[i].walked - stops[i - 1].walked;
      EXPECT_GT(gap, p.max_step - 1.2) << i;
      EXPECT_LT(gap, p.max_step) << i;
      EXPECT_NEAR(stops[i].forward_yaw, 0, 1e-6);
    }
    EXPECT_EQ(picked.pick.links.size(), stops.size() - 1);
    EXPECT_NEAR(picked.pick.path_length, 1.7 * (20 - 2 / kFps), 0.1);
  }
}

TEST(ScenePick, ClosingALoopLinksBackInsteadOfPlacingAStop) {
  // Four legs of 10.5 units round a square, then 3 s more along the first leg;
  // at both densities a stop would be due about where the loop closes.
  const double leg = 10.5 / 1.7;
  const TourAnalysis a = walk({{0, leg}, {90, leg}, {180, leg}, {270, leg}, {0, 3}}, 5.25, 5.25);
  for (std::uint8_t density : {3, 5}) {
    const PickedScenes picked = pick_scenes(a, params_for_density(density));
    int returns = 0;
    for (const auto& link : picked.pick.links)
      if (link.kind == "return") {
        ++returns;
        EXPECT_EQ(link.to, 0u) << int(density);
      }
    EXPECT_EQ(returns, 1) << int(density);
    // No second stop at the start: every stop but the first lies away from it.
    for (std::size_t i = 1; i < picked.pick.stops.size(); ++i)
      EXPECT_GT(std::hypot(picked.pick.stops[i].x, picked.pick.stops[i].y), 1.5) << int(density) << " stop " << i;
    EXPECT_EQ(picked.pick.stops.back().reason, "end");
    // Passing places again adds no second link between the same two stops.
    const auto& links = picked.pick.links;
    for (std::size_t i = 0; i < links.size(); ++i)
      for (std::size_t j = i + 1; j < links.size(); ++j)
        EXPECT_FALSE(std::minmax(links[i].from, links[i].to) == std::minmax(links[j].from, links[j].to))
            << int(density) << " links " << i << " and " << j;
  }
  // Start, four stops along the loop, end; at density 5 one every 3.3 units or so.
  EXPECT_EQ(pick_scenes(a, params_for_density(3)).pick.stops.size(), 6u);
  EXPECT_EQ(pick_scenes(a, params_for_density(5)).pick.stops.size(), 13u);
}

TEST(ScenePick, StopsSitOnTheSharpestRowNearTheirTrigger) {
  TourAnalysis a = walk({{0, 10}});
  for (auto& r : a.rows) r.sharpness = 1;
  // The 9-unit trigger is the candidate of row 160 (5.33 s): rows 145..175.
  a.rows[150].sharpness = std::nan("");
  a.rows[170].sharpness = 5;
  a.rows[140].sharpness = 9;  // outside the window
  const PickedScenes picked = pick_scenes(a, params_for_density(3));
  ASSERT_GE(picked.pick.stops.size(), 2u);
  EXPECT_EQ(picked.pick.stops[1].row, 170u);
  EXPECT_DOUBLE_EQ(picked.pick.stops[1].time, 170 / kFps);
}

TEST(ScenePick, MissingDataGivesAnEmptyPick) {
  TourAnalysis one_row = walk({{0, 5}});
  one_row.rows.resize(1);
  TourAnalysis no_motion = walk({{0, 5}});
  for (auto& m : no_motion.motions) m.valid = false;
  TourAnalysis no_candidates = walk({{0, 5}});
  no_candidates.candidates.clear();
  for (const TourAnalysis* a : {&one_row, &no_motion, &no_candidates}) {
    const PickedScenes picked = pick_scenes(*a, {});
    EXPECT_TRUE(picked.pick.stops.empty());
    EXPECT_TRUE(picked.pick.links.empty());
    EXPECT_EQ(picked.pick.path_length, 0);
  }
}

TEST(ScenePick, DensityTableIsClamped) {
  EXPECT_EQ(clamp_density(0), 1);
  EXPECT_EQ(clamp_density(9), 5);
  EXPECT_EQ(params_for_density(0).max_step, 14);
  EXPECT_EQ(params_for_density(9).min_step, 1.2);
  const TourPickParams three = params_for_density(3);
  EXPECT_EQ(three.view_change, 0.56);
  EXPECT_EQ(three.revisit_print, 0.45);
}

TEST(CameraPath, IntegratesWindowedMediansAndFindsTheLastSample) {
  std::vector<FrameMotion> motions(3);
  for (int i = 0; i < 3; ++i) {
    motions[i].values = {0, i == 1 ? 100.0 : 1.0};
    motions[i].time = i * 0.1;
    motions[i].direction = {1, 0, 0};
    motions[i].weight = 1;
    motions[i].valid = true;
  }
  // Window of 0.2 s: h = 1, so the outlier is outvoted only in the middle.
  const auto path = build_camera_path(motions, 2, 0.2);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_DOUBLE_EQ(path[0].speed, 2 * 50.5);
  EXPECT_DOUBLE_EQ(path[1].speed, 2);
  EXPECT_DOUBLE_EQ(path[2].x, 0.1 * (101 + 2 + 101));
  EXPECT_DOUBLE_EQ(path[2].yaw, 90);
  EXPECT_EQ(&path_sample_at(path, -1), &path[0]);
  EXPECT_EQ(&path_sample_at(path, 0.15), &path[1]);
  EXPECT_EQ(&path_sample_at(path, 0.2), &path[1]);  // strictly before
  EXPECT_EQ(&path_sample_at(path, 0.25), &path[2]);
  // One valid record: a time step of 0.08 s.
  const auto single = build_camera_path(std::span(motions).first(1), 1, 0.6);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_DOUBLE_EQ(single[0].walked, 0.08);
}

}  // namespace
}  // namespace lumivora::tour_pick::scene_pick_cases
