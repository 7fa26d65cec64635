/*
 * Declares the path from a parsed container to a ready camera description. inspect_dji_recording
 * drives the other functions, and its result carries both the lenses and the sample list, so
 * motion can later be read from the same file.
 */
#pragma once
// DJI 360 recordings: two near-square lens tracks and a "djmd" metadata track
// of protobuf samples naming the camera and its Kannala-Brandt lenses.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/video_records.h"
#include "video/byte_source.h"
#include "video/container_reader.h"
#include "video/lens_models.h"

namespace lumivora::video {

// Parallel arrays, one entry per sample; an index must be checked against each array it is used
// on.
struct DjiSamples {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> sizes;
  std::vector<double> times;  // seconds
};

// Values as stored, with fx, fy, cx, cy in pixels of the calibrated width and height, which may
// differ from the track size.
struct DjiLensCalibration {
  std::array<double, 2> p{};
  double fx = 0, fy = 0, cx = 0, cy = 0;
  double k1 = 0, k2 = 0, k3 = 0, k4 = 0, k5 = 0;
  double width = 0, height = 0;
  double angle_b = 0, angle_c = 0, angle_a = 0;  // degrees
};

using models::LensModel;

struct DjiCamera {
  std::string camera;
  std::array<LensModel, 2> lenses;
  // Entry i belongs to lenses[i].
  std::array<std::uint32_t, 2> lens_streams{};
  Mat3 base_rotation{};
  double attitude_rate = 1000;
  // Seconds; 0 when absent or implausible.
  double readout_span = 0;
  int metadata_layout = 0;
};

struct DjiRecording : DjiCamera {
  DjiSamples samples;
};

// In bytes; larger samples are refused before a buffer is allocated.
inline constexpr std::uint32_t kMaxDjiSampleSize = 1'048'576;

std::optional<DjiRecording> inspect_dji_recording(const ByteSource& file, std::uint64_t file_length,
                                                  const VideoContainer& container,
                                                  const std::vector<ContainerTrack>& video_tracks);
bool read_dji_sample(const DjiSamples& samples, const ByteSource& file, std::size_t index, Bytes& buffer);
std::string dji_text_field(ByteView message, std::uint64_t number);
std::optional<DjiLensCalibration> parse_dji_lens_calibration(ByteView message);
std::optional<std::array<DjiLensCalibration, 2>> read_dji_lens_pair(ByteView lens_sets, int set);
std::optional<DjiCamera> dji_identify_camera(const ByteSource& file, const DjiSamples& samples);
std::optional<LensModel> build_kannala_brandt_lens(const DjiLensCalibration& calibration, const Mat3& base_rotation);

}  // namespace lumivora::video
