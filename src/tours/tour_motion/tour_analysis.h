#pragma once
// What the scan of a walk-through recording leaves behind: a row per decoded
// frame, a motion record per measured pair of frames and a scene candidate per
// fifth frame. Plain values; once finished a record is shared read-only.
#include <array>
#include <cstdint>
#include <vector>

namespace lumivora::tour_motion {

using Vec3 = std::array<double, 3>;

struct TourRow {
  double time = 0;       // seconds, as the reader gives the frame
  double sharpness = 0;  // variance of the Laplacian of the frame's luma
};

// The camera's movement between two frames (y up, z to the middle column).
struct FrameMotion {
  std::vector<double> values;  // 20 %, 35 % and 50 % quantiles of ground travel, camera heights per second
  double time = 0;
  std::uint64_t row = 0;
  Vec3 direction{};  // unit direction of travel
  Vec3 rotation{};   // degrees per second about x, y, z
  double weight = 0;
  double inlier_share = 0;
  bool valid = false;
};

struct SceneCandidate {
  std::vector<float> print;  // 384 values of length 1
  std::uint64_t row = 0;
};

struct TourAnalysis {
  std::vector<TourRow> rows;
  std::vector<FrameMotion> motions;
  std::vector<SceneCandidate> candidates;
};

}  // namespace lumivora::tour_motion
