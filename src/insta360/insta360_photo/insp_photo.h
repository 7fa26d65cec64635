#pragma once
// Insta360 photos (.insp): a JPEG holding both fisheye images side by side,
// followed by the camera's trailer. What the importer records of them, and
// their stitching into a levelled equirectangular JPEG with the camera's Exif
// and colour profile.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "models/failure.h"
#include "video/byte_source.h"
#include "video/lens_models.h"

namespace lumivora::insta360_photo {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

struct InspCaptureFacts {
  std::string capture_mode = "Photo";
  std::optional<std::string> hdr{};  // "merged" or "bracket"
  std::optional<std::uint32_t> bracket_shot{};
  std::optional<std::uint32_t> bracket_shots{};
  std::optional<std::string> bracket_group{};
};

inline constexpr const char* kInspUnreadable = "This Insta360 photo can't be read";
inline constexpr const char* kInspNoLensDescription = "This Insta360 photo keeps no lens description";
inline constexpr const char* kInspBadLensDescription = "This Insta360 photo's lens description can't be read";
inline constexpr const char* kInspTooLarge = "This Insta360 photo is larger than Lumivora can stitch";
inline constexpr std::uint64_t kMaxStitchSourcePixels = 184'320'000;
inline constexpr std::uint32_t kMaxStitchedWidth = 16384;

// The size of the panorama the stitcher makes of the photo.
Outcome<PictureSize> insta360_stitched_size(const std::string& path);
std::optional<InspCaptureFacts> read_insp_capture_facts(const std::string& path);
// Stitches the photo into a JPEG written at `destination` through a temporary
// file beside it, so the destination is never left half-written.
Outcome<void> insta360_stitch_photo(const std::string& source, const std::string& destination);

// The frame size of the JPEG at the start of the source; nothing when there is none.
std::optional<PictureSize> read_jpeg_dimensions(const video::ByteSource& source);
// A rotation taking the output's up (0, -1, 0) onto `up`, with no heading of its own.
video::Mat3 level_rotation_from_gravity(const video::Vec3& up);
// The output rotation of a photo from its metadata record, levelling from the
// IMU record when the camera supports it (identity parts where missing).
video::Mat3 insp_output_rotation(const video::ByteSource& file, std::uint64_t file_length,
                                 video::ByteView metadata_record);

}  // namespace lumivora::insta360_photo
