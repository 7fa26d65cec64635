#pragma once
// Poster images of library videos, taken from pictures the camera stored
// (the Insta360 trailer's preview, a DJI recording's cover art): no frame is
// decoded.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "models/failure.h"

namespace lumivora::library_video {

struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

// The camera's own preview as a JPEG poster at `destination`, longer side at
// most `max_edge`: the Insta360 preview record, else a DJI 360 cover picture.
Outcome<void> video_preview_image(const std::string& video_path, const std::string& destination,
                                  std::uint32_t max_edge);
// The same from the Insta360 preview record only.
Outcome<void> read_insta360_preview(const std::string& video_path, const std::string& destination,
                                    std::uint32_t max_edge);
// Scales (never enlarging, triangle filter), encodes (JPEG quality 86) and
// stores the picture atomically.
Outcome<void> store_video_preview(const RgbPicture& picture, const std::string& destination, std::uint32_t max_edge);
// Full-range BT.601 NV12 to RGB.
RgbPicture nv12_to_rgb(std::span<const std::uint8_t> planes, std::uint32_t width, std::uint32_t height);

// Writes `bytes` to "." + name + "." + uuid + ".tmp" beside `destination` and
// replaces the destination with it; a failure removes the temporary file.
Outcome<void> write_file_atomically(const std::string& destination, std::span<const std::uint8_t> bytes);

}  // namespace lumivora::library_video
