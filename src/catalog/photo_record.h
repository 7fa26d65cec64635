#pragma once
// Photo records built from the catalog's photo columns, and their media URLs.
#include <optional>
#include <string>

#include "catalog/database.h"
#include "catalog/metadata_text.h"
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
};

// The 23 photo columns with their joins, shared by the list and get_photo.
extern const char* const kPhotoColumnsFrom;

// What follows the last slash or backslash of a relative path, or all of it
// when nothing follows.
std::string_view file_name_of(std::string_view relative_path);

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
// The row's projection normalized for `kind`, read again only when it differs from the memo's.
const ProjectionInfo& projection_of(const PhotoColumns& columns, PhotoKind kind, ProjectionMemo& memo);

// Stored metadata as read; absent or unreadable, it has no members.
PhotoMetadata read_stored_metadata(std::optional<std::string_view> text);

// Overwrites every member of `row`; the addresses stay as they were.
void fill_photo_row(const PhotoColumns& columns, PhotoRow& row);
Result<PhotoRow> read_photo_row(const Row& row);

// Writes a reply's records row by row, each straight from its columns: no
// record is built. Keeps what rows share (the projection of one camera) and
// the room of what each row makes (its addresses, read metadata).
class PhotoJsonWriter {
 public:
  // Appends the row's record, byte for byte what json::append_json writes
  // for the record of read_photo_row once photo_asset_urls set its addresses.
  void append(std::string& out, const PhotoColumns& columns);

 private:
  ProjectionMemo projection_;
  WrittenMetadataCheck written_metadata_;
  PhotoMetadata metadata_;  // stored metadata not in its written form, as read
  std::string thumbnail_url_, source_url_;
  std::optional<std::string> display_url_, original_display_url_;
};

// The row facts a photo's addresses are made of.
struct AssetFacts {
  std::string_view id;
  std::string_view fingerprint;
  bool is_available = false;
  bool is_video = false;
  bool has_thumbnail = false;
  bool has_edited_display = false;
  std::optional<std::uint64_t> edit_revision;  // of the active edit
};
// Writes the four addresses over the strings given (their room reused):
// thumbnail and source empty, display and original display absent where the
// photo has none.
void make_asset_urls(const AssetFacts& facts, std::string& thumbnail, std::string& source,
                     std::optional<std::string>& display, std::optional<std::string>& original_display);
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
