/*
 * Turns frame motions into a walked path: the valid motions are smoothed over a sliding window,
 * direction by a weighted sum and speed by a median, and the steps add up to position, height and
 * distance. The path can then be searched by time, and a density from 1 to 5 selects the
 * thresholds for picking scenes.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "row_workers/frame_steps.h"
#include "tour/scene_pick.h"

namespace lumivora::tour_pick {

namespace {

constexpr double kDegrees = 57.29577951308232;

// Samples on each side of the centre one: a 1 s window at 0.08 s gives 12.5 * 0.5 = 6.25, so 6.
std::uint64_t half_window(double window_seconds, double dt) {
  const double h = std::round(window_seconds / dt * 0.5);
  // Negated so that NaN ends here too.
  if (!(h > 0)) return 1;
  // A dt of 0 can make h infinite, and casting a value this large would be undefined.
  if (h >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(h));
}

}  // namespace

std::uint8_t clamp_density(std::uint64_t density) {
  return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(density, 1, 5));
}

TourPickParams params_for_density(std::uint8_t density) {
  struct Row {
    double view_change, max_step, min_step;
  };
  static constexpr Row kRows[] = {{0.64, 14, 8}, {0.6, 11, 6}, {0.56, 9, 4}, {0.5, 6, 2}, {0.44, 4, 1.2}};
  const Row& row = kRows[clamp_density(density) - 1];
  TourPickParams params;
  params.view_change = row.view_change;
  params.max_step = row.max_step;
  params.min_step = row.min_step;
  return params;
}

std::vector<CameraPathSample> build_camera_path(std::span<const tour_motion::FrameMotion> motions, double speed_scale,
                                                double window_seconds) {
  std::vector<const tour_motion::FrameMotion*> kept;
  for (const auto& m : motions)
    if (m.valid) kept.push_back(&m);
  const std::size_t n = kept.size();
  std::vector<CameraPathSample> path;
  if (n == 0) return path;
  const double dt = n >= 2 ? kept[1]->time - kept[0]->time : 0.08;
  const std::uint64_t h = half_window(window_seconds, dt);

  std::vector<double> magnitudes(n);
  // NaN marks a missing magnitude; the isfinite test below keeps it out of the median.
  for (std::size_t i = 0; i < n; ++i)
    magnitudes[i] = kept[i]->values.size() >= 2 ? kept[i]->values[1] : std::numeric_limits<double>::quiet_NaN();

  path.reserve(n);
  double x = 0, y = 0, height = 0, walked = 0;
  std::vector<double> finite;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= h ? i - h : 0;
    // Compared without adding to h, which may be the largest 64-bit value and would wrap.
    const std::size_t hi = h >= n - i ? n : i + h + 1;
    finite.clear();
    tour_motion::Vec3 d{};
    for (std::size_t j = lo; j < hi; ++j) {
      if (std::isfinite(magnitudes[j])) finite.push_back(magnitudes[j]);
      for (int k = 0; k < 3; ++k) d[k] += kept[j]->weight * kept[j]->direction[k];
    }
    const double s = row_workers::median_of(finite);
    const double speed = std::isfinite(s) ? std::max(s, 0.0) * speed_scale : 0.0;
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len > 0)
      for (double& c : d) c /= len;
    // g is the direction's horizontal length. Dividing by it makes `step` the distance over the
    // ground: direction (0.6, 0.8, 0) has g 0.6, so a step of 1 moves x by 1 and height by 1.33. A
    // vertical direction has g 0, replaced by 1 to avoid dividing by zero.
    double g = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    if (g == 0) g = 1;
    const double step = dt * speed;
    x += step * d[0] / g;
    y += step * d[2] / g;
    height += step * d[1] / g;
    walked += step;
    path.push_back({kept[i]->time, x, y, height, walked, speed, std::atan2(d[0], d[2]) * kDegrees,
                    std::atan2(d[1], g) * kDegrees});
  }
  return path;
}

// Needs a non-empty path sorted by time; the reference points into the caller's path.
const CameraPathSample& path_sample_at(std::span<const CameraPathSample> path, double time) {
  // Halving alone never reaches the last sample; a time past it means it.
  if (path.back().time < time) return path.back();
  // Ends at the last sample earlier than `time`, or at the first if none is: with 0, 0.08 and
  // 0.16, a time of 0.1 gives 0.08.
  std::size_t lo = 0, hi = path.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (path[mid].time < time) lo = mid;
    else hi = mid;
  }
  return path[lo];
}

}  // namespace lumivora::tour_pick
