#pragma once
// Photo records built from the catalog's photo columns, and their media URLs.
#include <optional>
#include <string>

#include "catalog/database.h"
#include "catalog/helpers.h"

namespace lumivora::catalog {

using models::PhotoEditSummary;
using models::PhotoMetadata;
using models::PhotoRecord;
using models::ProjectionInfo;

// A photo record with the two row facts that only its URLs need.
struct PhotoRow {
  PhotoRecord record;
  bool has_edited_display = false;  // the full-resolution display of the active edit exists
  bool has_thumbnail = false;
};

// The 23 photo columns with their joins, shared by the list and get_photo.
extern const char* const kPhotoColumnsFrom;

Result<PhotoRow> read_photo_row(const Row& row);
// Fills the record's photo-scheme and video-scheme addresses.
void photo_asset_urls(PhotoRow& row);
std::string photo_protocol_url(const std::string& path);
std::string photo_thumbnail_url(const std::string& photo_id, const std::string& fingerprint);
std::string library_video_url(const std::string& photo_id);
// A projection text that does not read gives type "flat", field of view 1.
ProjectionInfo fallback_projection();
ProjectionInfo read_stored_projection(const std::string& text);
void normalize_projection_for_kind(PhotoKind kind, ProjectionInfo& projection, std::optional<double> override_hfov);

}  // namespace lumivora::catalog
