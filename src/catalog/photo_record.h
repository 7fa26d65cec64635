#pragma once
// Photo records built from the catalog's photo columns, and their media URLs.
#include <optional>
#include <string>

#include "catalog/database.h"
#include "catalog/helpers.h"
#include "json/record.h"

namespace lumivora::catalog {

struct ProjectionInfo {
  std::string type = "flat";
  double horizontal_fov = 1.0;
  std::optional<double> vertical_fov;
  std::optional<double> vertical_offset;
  std::optional<std::uint32_t> full_width_pixels;
  std::optional<std::uint32_t> full_height_pixels;
  std::optional<std::uint32_t> cropped_width_pixels;
  std::optional<std::uint32_t> cropped_height_pixels;
  std::optional<std::uint32_t> cropped_left_pixels;
  std::optional<std::uint32_t> cropped_top_pixels;
  friend bool operator==(const ProjectionInfo&, const ProjectionInfo&) = default;

  static constexpr auto json_record() {
    return json::record<ProjectionInfo>(
        "ProjectionInfo", json::field("type", &ProjectionInfo::type),
        json::field("horizontalFov", &ProjectionInfo::horizontal_fov),
        json::field("verticalFov", &ProjectionInfo::vertical_fov),
        json::field("verticalOffset", &ProjectionInfo::vertical_offset),
        json::field("fullWidthPixels", &ProjectionInfo::full_width_pixels),
        json::field("fullHeightPixels", &ProjectionInfo::full_height_pixels),
        json::field("croppedWidthPixels", &ProjectionInfo::cropped_width_pixels),
        json::field("croppedHeightPixels", &ProjectionInfo::cropped_height_pixels),
        json::field("croppedLeftPixels", &ProjectionInfo::cropped_left_pixels),
        json::field("croppedTopPixels", &ProjectionInfo::cropped_top_pixels));
  }
};

struct PhotoEditSummary {
  std::uint64_t revision = 0;
  bool auto_applied = false;
  std::string engine_version;
  std::string updated_at;
  friend bool operator==(const PhotoEditSummary&, const PhotoEditSummary&) = default;
};

struct PhotoRecord {
  std::string id;
  std::string root_id;
  std::string file_name;
  std::string relative_path;
  std::string source_url;
  std::string thumbnail_url;
  std::optional<std::string> display_url;
  std::optional<std::string> original_display_url;
  std::string content_type;
  std::string format;
  MediaKind media_kind = MediaKind::photo;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> captured_at;
  std::string modified_at;
  // The stored capture-metadata text when it reads as a JSON object; absent
  // (every field absent) for NULL or unreadable text.
  std::optional<std::string> metadata_json;
  PhotoKind kind = PhotoKind::standard;
  ClassificationSource classification_source = ClassificationSource::heuristic;
  ProjectionInfo projection;
  std::string fingerprint;
  bool is_available = false;
  bool is_transient = false;
  bool is_display_resolution_reduced = false;
  std::optional<PhotoEditSummary> edit;
  bool has_edited_display = false;  // never written to JSON
  bool has_thumbnail = false;       // never written to JSON
};

// The 23 photo columns with their joins, shared by the list and get_photo.
extern const char* const kPhotoColumnsFrom;

Result<PhotoRecord> read_photo_row(const Row& row);
void photo_asset_urls(PhotoRecord& record);
std::string photo_protocol_url(const std::string& path);
std::string photo_thumbnail_url(const std::string& photo_id, const std::string& fingerprint);
std::string library_video_url(const std::string& photo_id);
// A projection text that does not read gives type "flat", field of view 1.
ProjectionInfo read_stored_projection(const std::string& text);
void normalize_projection_for_kind(PhotoKind kind, ProjectionInfo& projection, std::optional<double> override_hfov);

}  // namespace lumivora::catalog
