#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "models/photo_records.h"

namespace lumivora::library {

// DateTimeOriginal read as UTC, in epoch milliseconds. Reads at most 512 KiB.
std::optional<std::int64_t> read_capture_time(const std::string& path);
// The ten Exif fields of the capture metadata; all absent when the file has
// no readable Exif block.
models::PhotoMetadata read_exif_capture_metadata(const std::string& path);

// Days-from-civil arithmetic for a proleptic Gregorian UTC date and time;
// nothing when the fields do not name a real date and time of day.
std::optional<std::int64_t> utc_epoch_ms(int year, int month, int day, int hour, int minute, int second);

}  // namespace lumivora::library
