#pragma once
// From the measured camera motion to the skeleton of a tour: the camera path,
// the stops placed after enough walking or a changed view, the walk links
// between them and the return links to places already visited.
#include <cstdint>
#include <span>
#include <vector>

#include "models/tour_records.h"
#include "tour_motion/tour_analysis.h"

namespace lumivora::tour_pick {

struct CameraPathSample {
  double time = 0, x = 0, y = 0, height = 0, walked = 0, speed = 0, yaw = 0, pitch = 0;
};

struct TourPickParams {
  double speed_scale = 1.7;
  double min_step = 4;
  double max_step = 9;
  double view_change = 0.56;
  double settle_seconds = 0.5;
  double revisit_radius = 1.2;
  double revisit_print = 0.45;
};

inline constexpr double kPathWindowSeconds = 0.6;
inline constexpr double kHeadingWindowSeconds = 1.2;

// The density table's row; 0 counts as 1 and anything above 5 as 5.
std::uint8_t clamp_density(std::uint64_t density);
TourPickParams params_for_density(std::uint8_t density);

// One sample per valid motion record, positions in camera heights times the
// speed scale, integrated from windowed medians of the ground travel.
std::vector<CameraPathSample> build_camera_path(std::span<const tour_motion::FrameMotion> motions, double speed_scale,
                                                double window_seconds);
// The last sample before `time`, the first sample when there is none before it,
// and the last sample once `time` is past it.
const CameraPathSample& path_sample_at(std::span<const CameraPathSample> path, double time);

// Stops with their prints, which the revisit test compares and JSON never shows.
struct PickedScenes {
  models::TourPick pick;  // density left at 0 for the caller
  std::vector<std::vector<float>> prints;
};

PickedScenes pick_scenes(const tour_motion::TourAnalysis& analysis, const TourPickParams& params);

}  // namespace lumivora::tour_pick
