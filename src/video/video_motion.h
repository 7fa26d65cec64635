#pragma once
// Camera orientations sampled at a fixed rate, and their compact encoding for
// the front end (Base64 of signed 16-bit w, x, y, z scaled by 32767).
#include <cstdint>
#include <string>
#include <vector>

#include "video/byte_order.h"
#include "video/quaternion.h"

namespace lumivora::video {

struct ResampledMotion {
  std::vector<Quaternion> orientations;
  double start = 0;
  double rate = 100;
};

struct VideoMotion {
  double start = 0;
  double rate = 100;
  std::uint64_t count = 0;
  std::string orientations;  // Base64
};

Bytes quantize_orientations(const std::vector<Quaternion>& orientations);
VideoMotion encode_video_motion(const ResampledMotion& motion);
// ⌈duration × 100⌉ + 1 output samples.
std::size_t motion_sample_count(double duration_seconds);

}  // namespace lumivora::video
