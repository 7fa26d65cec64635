#pragma once
// Camera orientation of DJI 360 recordings from the attitude batches of their
// metadata samples, resampled at 100 per second of video time.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "video/dji_recording.h"
#include "video/video_motion.h"

namespace lumivora::video {

struct DjiMotionSample {
  double sample_time = 0;
  std::uint64_t clock = 0;
  double exposure_span = 0;
  std::uint32_t batch_start = 0;
  std::vector<std::array<float, 4>> quaternions;
};

// One entry on the common clock: (sample time, clock seconds, exposure span).
struct DjiClockEntry {
  double sample_time = 0;
  double t = 0;
  double exposure_span = 0;
};

// The motion block (field 3) of one metadata sample; nullopt without a block or clock time.
std::optional<DjiMotionSample> decode_dji_motion_block(ByteView sample, double sample_time);
std::optional<ResampledMotion> dji_read_metadata_samples(const DjiRecording& recording, const ByteSource& file,
                                                         double duration);
std::vector<double> positive_time_steps(const std::vector<DjiClockEntry>& entries);
Quaternion quaternion_from_rotation(const Mat3& m);

}  // namespace lumivora::video
