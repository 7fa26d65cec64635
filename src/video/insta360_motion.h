#pragma once
// Camera orientations of Insta360 recordings from their motion-sensor record.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "video/byte_source.h"
#include "video/insta360_trailer.h"
#include "video/video_motion.h"

namespace lumivora::video {

struct ImuDecoding {
  double accel_range = 16;       // g
  double gyro_range = 2000;      // degrees per second
  std::int64_t time_origin = 0;  // microseconds
  double time_offset = 0;        // seconds
  bool short_records = false;
};

struct ImuSample {
  double time = 0;  // seconds
  Vec3 gyro{};
  Vec3 accel{};
};

// Longest video whose motion is resampled; longer claims give no motion rather
// than an allocation sized by an untrusted duration.
inline constexpr double kMaxMotionDurationSeconds = 12.0 * 3600.0;

bool is_supported_insta360_model(std::string_view model);
std::vector<ImuSample> parse_insta360_imu_samples(ByteView record, const ImuDecoding& decoding);
std::vector<Quaternion> filter_imu_orientations(const std::vector<ImuSample>& samples);
std::optional<ResampledMotion> resample_video_orientations(const std::vector<ImuSample>& samples,
                                                           const std::vector<Quaternion>& orientations, double duration,
                                                           double time_shift);
std::optional<ResampledMotion> insta360_video_motion(const ByteSource& file, std::uint64_t file_length,
                                                     const Insta360Metadata& metadata, double duration);

}  // namespace lumivora::video
