/*
 * Packs each quaternion into 8 bytes and wraps the result as Base64 beside the start, rate and
 * count.
 */
#include "video/video_motion.h"

#include <algorithm>
#include <cmath>

#include "platform/text_encoding.h"

namespace lumivora::video {

namespace {

void put_component(Bytes& out, double v) {
  std::int16_t q = 0;
  // NaN stays 0, and clamping first keeps the cast within 16 bits: 0.5 becomes 16383.5, rounds to
  // 16384 and is stored low byte first as 00 40.
  if (!std::isnan(v)) q = static_cast<std::int16_t>(std::round(std::clamp(v, -1.0, 1.0) * 32767.0));
  auto u = static_cast<std::uint16_t>(q);
  out.push_back(static_cast<std::uint8_t>(u));
  out.push_back(static_cast<std::uint8_t>(u >> 8));
}

}  // namespace

Bytes quantize_orientations(const std::vector<Quaternion>& orientations) {
  Bytes out;
  out.reserve(orientations.size() * 8);
  for (const Quaternion& q : orientations) {
    put_component(out, q.w);
    put_component(out, q.x);
    put_component(out, q.y);
    put_component(out, q.z);
  }
  return out;
}

VideoMotion encode_video_motion(const ResampledMotion& motion) {
  return {motion.start, motion.rate, motion.orientations.size(),
          platform::base64_standard(quantize_orientations(motion.orientations))};
}

// The extra sample closes the interval: 2.5 seconds gives 250 + 1 = 251.
std::size_t motion_sample_count(double duration_seconds) {
  return static_cast<std::size_t>(std::ceil(duration_seconds * 100.0)) + 1;
}

}  // namespace lumivora::video
