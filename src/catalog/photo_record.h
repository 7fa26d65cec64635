#pragma once
// Photo records built from the catalog's photo columns, and their media URLs.
#include <optional>
#include <string>

#include "catalog/database.h"
#include "catalog/stored_words.h"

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
  // Set by the caller: stored metadata that is already its written form is
  // kept as text (written_metadata, the record's metadata left empty)
  // instead of being read, for a reply that only writes it again.
  bool keep_written_metadata = false;
  std::string written_metadata;
};

// The 23 photo columns with their joins, shared by the list and get_photo.
extern const char* const kPhotoColumnsFrom;

// One row's photo columns as read, texts viewed in the row's own bytes (valid
// until the statement steps). A column of the wrong type fails the row.
struct PhotoColumns {
  std::string_view id, root_id, relative_path, format, kind, classification_source, projection, fingerprint;
  std::int64_t width = 0, height = 0, size_bytes = 0, modified_at_ms = 0;
  std::optional<std::int64_t> captured_at_ms;
  std::optional<double> override_hfov;
  bool is_available = false;
  std::optional<std::string_view> metadata;
  std::optional<std::int64_t> edit_revision;
  bool edit_auto_applied = false;
  std::string_view edit_engine_version;
  std::int64_t edit_updated_at_ms = 0;
  bool has_edited_display = false, is_transient = false, has_thumbnail = false;
};
Result<PhotoColumns> read_photo_columns(const Row& row);

// The last stored projection read, with the kind and field of view it was
// normalized for: rows of one camera share it.
struct ProjectionMemo {
  bool filled = false;
  std::string text;
  PhotoKind kind = PhotoKind::standard;
  std::optional<double> override_hfov;
  ProjectionInfo projection;
  std::string json;  // the projection as written, once a reply asked for it
};

// Overwrites every member of `row` (its strings keep their room, so a row
// reused across a list allocates little); the addresses stay as they were.
void fill_photo_row(const PhotoColumns& columns, PhotoRow& row, ProjectionMemo* memo = nullptr);
Result<PhotoRow> read_photo_row(const Row& row);
// Members' texts, each exactly what the record's member writes, written in
// its place when not empty.
struct WrittenMembers {
  std::string_view metadata;
  std::string_view projection;
};
// Appends the record's JSON text, byte for byte what json::append_json
// writes for it.
void append_photo_json(std::string& out, const PhotoRecord& record, const WrittenMembers& written = {});
void append_projection_json(std::string& out, const ProjectionInfo& projection);
// Sets the record's photo-scheme and video-scheme addresses (cleared when it
// has none).
void photo_asset_urls(PhotoRow& row);
std::string photo_protocol_url(const std::string& path);
std::string photo_thumbnail_url(const std::string& photo_id, const std::string& fingerprint);
std::string library_video_url(const std::string& photo_id);
// A projection text that does not read gives type "flat", field of view 1.
ProjectionInfo fallback_projection();
ProjectionInfo read_stored_projection(const std::string& text);
void normalize_projection_for_kind(PhotoKind kind, ProjectionInfo& projection, std::optional<double> override_hfov);

}  // namespace lumivora::catalog
