/*
 * Turns evenly spaced orientation samples into a rotation matrix for a given video time, by
 * blending the two neighbouring quaternions and normalising the result.
 */
#include "tour/tour_source.h"

#include <algorithm>
#include <cmath>

namespace lumivora::tour {

video::Mat3 orientation_at(const TourMotion& motion, double t) {
  video::Quaternion q;
  const std::size_t n = motion.orientations.size();
  if (n > 0) {
    // With start 0 and rate 100, t = 0.256 gives u = 25.6: samples 25 and 26, blended at 0.6.
    // Times outside the samples hold the first or last one.
    const double u = std::clamp((t - motion.start) * motion.rate, 0.0, static_cast<double>(n - 1));
    const auto i = static_cast<std::size_t>(std::floor(u));
    const std::size_t j = std::min(i + 1, n - 1);
    const double f = u - static_cast<double>(i);
    const video::Quaternion& a = motion.orientations[i];
    video::Quaternion b = motion.orientations[j];
    // q and -q are the same rotation; without the flip, opposite signs would cancel in the blend.
    if (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z < 0) b = {-b.w, -b.x, -b.y, -b.z};
    q = {a.w + (b.w - a.w) * f, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
    const double len2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    if (len2 > 0) {
      const double len = std::sqrt(len2);
      q = {q.w / len, q.x / len, q.y / len, q.z / len};
    }
  }
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),
          2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
          2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y)};
}

}  // namespace lumivora::tour
