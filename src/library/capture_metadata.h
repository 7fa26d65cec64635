#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace lumivora::library {

// The Exif part of a photo's capture metadata; every field absent when the
// file has no readable Exif block.
struct ExifCaptureMetadata {
  std::optional<std::string> camera_make, camera_model, lens_make, lens_model;
  std::optional<std::uint32_t> iso;
  std::optional<double> focal_length_mm, exposure_bias_ev, aperture_f_number, exposure_time_seconds;
  std::optional<std::string> white_balance;  // "auto" or "manual"
};

// DateTimeOriginal read as UTC, in epoch milliseconds. Reads at most 512 KiB.
std::optional<std::int64_t> read_capture_time(const std::string& path);
ExifCaptureMetadata read_exif_capture_metadata(const std::string& path);

// Days-from-civil arithmetic for a proleptic Gregorian UTC date and time;
// nothing when the fields do not name a real date and time of day.
std::optional<std::int64_t> utc_epoch_ms(int year, int month, int day, int hour, int minute, int second);

}  // namespace lumivora::library
