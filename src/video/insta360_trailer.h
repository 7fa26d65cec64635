#pragma once
// The trailer that Insta360 cameras append to recordings and photos: records
// found by id, and the metadata record decoded.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "models/failure.h"
#include "models/video_records.h"
#include "video/byte_source.h"

namespace lumivora::video {

inline constexpr std::uint8_t kInsta360IndexRecord = 0;
inline constexpr std::uint8_t kInsta360MetadataRecord = 1;
inline constexpr std::uint8_t kInsta360PreviewRecord = 2;
inline constexpr std::uint8_t kInsta360ImuRecord = 3;

inline constexpr std::uint64_t kInsta360MetadataCap = 4'194'304;
inline constexpr std::uint64_t kInsta360PreviewCap = 67'108'864;
inline constexpr std::uint64_t kInsta360VideoImuCap = 268'435'456;
inline constexpr std::uint64_t kInsta360PhotoImuCap = 67'108'864;

using models::LensWindow;

struct ImuRanges {
  std::optional<std::uint32_t> accel;
  std::optional<std::uint32_t> gyro;
};

struct Insta360Metadata {
  std::optional<std::string> camera_model;
  std::optional<std::string> calibration_6;
  std::optional<std::string> calibration_19;
  std::optional<std::string> calibration_27;
  std::optional<std::uint64_t> imu_time_origin;
  std::optional<double> imu_time_shift;
  std::optional<LensWindow> lens_window;
  std::optional<double> imu_time_offset;  // milliseconds
  bool imu_short_records = false;
  std::optional<ImuRanges> imu_ranges;
  std::optional<std::uint64_t> lens_order;
  std::optional<std::uint64_t> value_79;
  std::optional<std::uint64_t> value_131;
};

// The record's payload; nullopt when not found; a message when reading failed.
Outcome<std::optional<Bytes>> read_insta360_record(const ByteSource& file, std::uint64_t file_length,
                                                   std::uint8_t record_id, std::uint64_t size_cap);
Insta360Metadata parse_insta360_metadata(ByteView message);
bool lens_calibration_fits(std::string_view text, std::size_t fields_per_lens);
int insta360_lens_count(const Insta360Metadata& metadata);
// The calibration text the readers use: the first of 19, 27 and 6 fields a lens that fits.
std::optional<std::string> insta360_calibration_text(const Insta360Metadata& metadata);
std::optional<Insta360Metadata> read_insta360_video_metadata(const ByteSource& file, std::uint64_t file_length);

}  // namespace lumivora::video
