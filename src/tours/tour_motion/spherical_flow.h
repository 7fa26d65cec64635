#pragma once
// The camera's rotation, direction of travel and ground travel between two
// equirectangular frames, estimated from their optical flow on a fixed grid of
// directions with a robust reweighting that suppresses moving things.
#include <cstdint>
#include <span>
#include <vector>

#include "tour_motion/tour_analysis.h"

namespace lumivora::tour_motion {

inline constexpr std::uint32_t kSmallWidth = 960;
inline constexpr std::uint32_t kSmallHeight = 480;

struct FlowSample {
  std::uint32_t x = 0, y = 0;
  Vec3 direction{}, east{}, north{};
  double latitude = 0, cos_latitude = 0;
};

// 5040 points: rows 84..412 and columns 4..956, every eighth pixel.
std::vector<FlowSample> build_flow_sample_grid();
// `flow`: 960 x 480 (dx, dy) pairs from the older small picture to the newer;
// `older_luma`: the older frame's 960 x 480 luma.
FrameMotion estimate_frame_motion(std::span<const FlowSample> grid, std::span<const float> flow,
                                  std::span<const float> older_luma, double older_time, double newer_time,
                                  std::uint64_t newer_row);

// For each fraction f the element at floor(n * f) (the measurement passes at
// least 30 sorted values and fractions below 1); positions outside the list are
// clamped to its ends, and an empty list gives no picks.
std::vector<double> collect_quantile_picks(std::span<const double> sorted_values, std::span<const double> fractions);

}  // namespace lumivora::tour_motion
