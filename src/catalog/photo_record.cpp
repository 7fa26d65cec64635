/*
 * Turns catalog rows of photos, joined with their overrides and edits, into photo records and the
 * URLs their images are fetched by. A row is first read into PhotoColumns, whose texts are still
 * views. fill_photo_row then copies them into a PhotoRow and derives file name, media kind,
 * timestamps and projection on the way. A row's stored projection passes through
 * normalize_projection_for_kind, so it agrees with the photo's kind. URLs come last, because
 * photo_asset_urls reads the filled record.
 */
#include "catalog/photo_record.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "catalog/metadata_text.h"
#include "catalog/scan_bookkeeping.h"
#include "catalog/stored_words.h"
#include "catalog/stored_numbers.h"
#include "catalog/content_types.h"
#include "catalog/timestamps.h"
#include "json/json.h"

namespace lumivora::catalog {

// read_photo_columns reads these by position, 0 to 22, so a column added or moved here must be
// moved there too. An override counts only while its file_fingerprint equals the photo's, and an
// edit joins only when active and made from the same fingerprint: once the file changes, both stop
// applying without being deleted.
const char* const kPhotoColumnsFrom =
    "p.id, p.root_id, p.relative_path, p.format, p.width, p.height, p.size_bytes, p.modified_at_ms, "
    "p.captured_at_ms, COALESCE(CASE WHEN o.file_fingerprint = p.fingerprint THEN o.kind END, p.auto_kind), "
    "CASE WHEN o.file_fingerprint = p.fingerprint AND (o.kind IS NOT NULL OR o.hfov IS NOT NULL) "
    "THEN 'user' ELSE p.auto_source END, p.projection_json, "
    "CASE WHEN o.file_fingerprint = p.fingerprint THEN o.hfov END, p.fingerprint, p.available, p.metadata_json, "
    "e.revision, e.auto_applied, e.engine_version, e.updated_at_ms, "
    "EXISTS(SELECT 1 FROM photo_derivatives d WHERE d.photo_id = p.id AND d.edit_revision = e.revision AND "
    "d.variant = 'display'), "
    "p.root_id = 'others' AND NOT EXISTS(SELECT 1 FROM single_photo_sources remembered_source "
    "WHERE remembered_source.photo_id = p.id AND remembered_source.remembered = 1), "
    "p.thumbnail_key IS NOT NULL"
    " FROM photos p LEFT JOIN photo_overrides o ON o.photo_id = p.id LEFT JOIN photo_edits e ON e.photo_id = p.id "
    "AND e.source_fingerprint = p.fingerprint AND e.active = 1";

// Cuts after the last slash of either kind: "trips/rome.jpg" gives "rome.jpg". A path ending in a
// slash would leave nothing, so it is returned whole.
std::string_view file_name_of(std::string_view relative_path) {
  auto cut = relative_path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? relative_path : relative_path.substr(cut + 1);
  return last.empty() ? relative_path : last;
}

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min<std::uint64_t>(a + b, kU32Max); }

// spans_width says something only when valid is true; crop_of returns both false for sizes it
// rejects.
struct Crop {
  bool valid = false;
  bool spans_width = false;
};

// All six sizes must be present, none of the widths and heights zero, and the crop must lie inside
// the full image; otherwise there is no crop to go by.
Crop crop_of(const ProjectionInfo& p) {
  if (!p.full_width_pixels || !p.full_height_pixels || !p.cropped_width_pixels || !p.cropped_height_pixels ||
      !p.cropped_left_pixels || !p.cropped_top_pixels)
    return {};
  std::uint64_t w = *p.full_width_pixels, h = *p.full_height_pixels, cw = *p.cropped_width_pixels,
                ch = *p.cropped_height_pixels, l = *p.cropped_left_pixels, t = *p.cropped_top_pixels;
  if (w == 0 || h == 0 || cw == 0 || ch == 0 || sat_add(l, cw) > w || sat_add(t, ch) > h) return {};
  // One missing pixel still counts as the whole width: of 8192, a crop of 8191 starting at 0 spans
  // it, one of 8190 does not.
  return {true, l == 0 && sat_add(cw, 1) >= w};
}

// The six go together, since crop_of accepts no partial set.
void drop_sizes(ProjectionInfo& p) {
  p.full_width_pixels = p.full_height_pixels = p.cropped_width_pixels = std::nullopt;
  p.cropped_height_pixels = p.cropped_left_pixels = p.cropped_top_pixels = std::nullopt;
}

}  // namespace

// Stands in for a projection text that can't be read, and is the whole projection of a standard
// photo. Its view of 1 lies below the 30 degrees a partial photo accepts, so such a photo gets 180
// instead.
ProjectionInfo fallback_projection() {
  ProjectionInfo p;
  p.type = "flat";
  p.horizontal_fov = 1.0;
  return p;
}

ProjectionInfo read_stored_projection(const std::string& text) {
  return json::read_json_text<ProjectionInfo>(text).value_or(fallback_projection());
}

// The crop is judged first, from the sizes as stored, because the branches below may drop them.
void normalize_projection_for_kind(PhotoKind kind, ProjectionInfo& p, std::optional<double> override_hfov) {
  Crop crop = crop_of(p);
  switch (kind) {
    case PhotoKind::sphere360:
      p.type = "equirectangular";
      p.horizontal_fov = 360;
      // Without a crop over the full width the sizes can't describe a sphere, so the full height
      // is assumed. With one, the stored sizes and vertical values stay.
      if (!(crop.valid && crop.spans_width)) {
        drop_sizes(p);
        p.vertical_fov = 180;
        p.vertical_offset = 0;
      }
      return;
    case PhotoKind::partial: {
      bool partial_crop = crop.valid && !crop.spans_width;
      // Equirectangular is kept only with a crop narrower than the full image to place it by;
      // anything else becomes cylindrical.
      p.type = p.type == "equirectangular" && partial_crop ? "equirectangular" : "cylindrical";
      double fov = 180;
      // The user's value wins and is then clamped: 400 becomes 359 and 10 becomes 30. A stored
      // value outside 30 to 359 is not clamped but ignored, so 20 gives 180.
      if (override_hfov && std::isfinite(*override_hfov)) fov = *override_hfov;
      else if (p.horizontal_fov >= 30 && p.horizontal_fov <= 359) fov = p.horizontal_fov;
      p.horizontal_fov = std::clamp(fov, 30.0, 359.0);
      if (!partial_crop) {
        drop_sizes(p);
        p.vertical_fov = std::nullopt;
        p.vertical_offset = 0;
      }
      return;
    }
    case PhotoKind::standard:
      p = fallback_projection();
      return;
  }
}

// The texts stay views, so they must be used or copied while the row is current, as write_page and
// read_photo_row do. An unreadable value in columns 0 to 16 fails the row.
Result<PhotoColumns> read_photo_columns(const Row& r) {
  PhotoColumns c;
  c.id = LUMIVORA_TRY(r.text_view(0));
  c.root_id = LUMIVORA_TRY(r.text_view(1));
  c.relative_path = shown_part_of_relative_path(LUMIVORA_TRY(r.text_view(2)));
  c.format = LUMIVORA_TRY(r.text_view(3));
  c.width = LUMIVORA_TRY(r.i64(4));
  c.height = LUMIVORA_TRY(r.i64(5));
  c.size_bytes = LUMIVORA_TRY(r.i64(6));
  c.modified_at_ms = LUMIVORA_TRY(r.i64(7));
  c.captured_at_ms = LUMIVORA_TRY(r.opt_i64(8));
  c.kind = LUMIVORA_TRY(r.text_view(9));
  c.classification_source = LUMIVORA_TRY(r.text_view(10));
  c.projection = LUMIVORA_TRY(r.text_view(11));
  c.override_hfov = LUMIVORA_TRY(r.opt_f64(12));
  c.fingerprint = LUMIVORA_TRY(r.text_view(13));
  c.is_available = LUMIVORA_TRY(r.flag(14));
  c.metadata = LUMIVORA_TRY(r.opt_text_view(15));
  c.edit_revision = LUMIVORA_TRY(r.opt_i64(16));
  // Columns 17 to 22 never fail a row: an unreadable value counts as 0.
  c.has_edited_display = r.flag(20).value_or(false);
  c.is_transient = r.flag(21).value_or(false);
  c.has_thumbnail = r.flag(22).value_or(false);
  // The revision tells whether an edit was joined; without one, the other edit columns are NULL
  // and the fields keep their defaults.
  if (c.edit_revision) {
    c.edit_auto_applied = r.flag(17).value_or(false);
    c.edit_engine_version = r.text_view(18).value_or(std::string_view());
    c.edit_updated_at_ms = r.i64(19).value_or(0);
  }
  return c;
}

namespace {

std::string& cleared(std::string& text) {
  text.clear();
  return text;
}

// Reuses the string already there, and makes one only when there is none, so callers can append
// straight away.
std::string& cleared(std::optional<std::string>& text) {
  if (!text) text.emplace();
  return cleared(*text);
}

}  // namespace

// The result depends on the text, the kind and the override, so all three must match for the kept
// one to serve. The reference points into the memo and is overwritten by the next call that
// doesn't match.
const ProjectionInfo& projection_of(const PhotoColumns& c, PhotoKind kind, ProjectionMemo& memo) {
  if (memo.filled && memo.text == c.projection && memo.kind == kind && memo.override_hfov == c.override_hfov)
    return memo.projection;
  memo.projection = json::read_json_text<ProjectionInfo>(c.projection).value_or(fallback_projection());
  normalize_projection_for_kind(kind, memo.projection, c.override_hfov);
  memo.text.assign(c.projection);
  memo.kind = kind;
  memo.override_hfov = c.override_hfov;
  // Text kept beside the previous projection no longer belongs to this one.
  memo.json.clear();
  memo.filled = true;
  return memo.projection;
}

// A missing text and an unreadable one both give empty metadata, so neither fails the row.
PhotoMetadata read_stored_metadata(std::optional<std::string_view> text) {
  return text ? json::read_json_text<PhotoMetadata>(*text).value_or(PhotoMetadata{}) : PhotoMetadata{};
}

// Optional fields are reset when their column is empty, so a row filled before keeps no date or
// edit of the earlier photo. The URLs are not touched here; photo_asset_urls sets them afterwards.
void fill_photo_row(const PhotoColumns& c, PhotoRow& row) {
  PhotoRecord& rec = row.record;
  rec.id.assign(c.id);
  rec.root_id.assign(c.root_id);
  rec.relative_path.assign(c.relative_path);
  rec.file_name.assign(file_name_of(c.relative_path));
  rec.format.assign(c.format);
  rec.content_type.assign(content_type_for_format(rec.format));
  rec.media_kind = is_video_format(rec.format) ? MediaKind::video : MediaKind::photo;
  rec.width = clamp_u32(c.width);
  rec.height = clamp_u32(c.height);
  rec.size_bytes = non_negative(c.size_bytes);
  append_timestamp_ms(cleared(rec.modified_at), c.modified_at_ms);
  if (c.captured_at_ms) append_timestamp_ms(cleared(rec.captured_at), *c.captured_at_ms);
  else rec.captured_at.reset();
  rec.kind = parse_photo_kind(c.kind);
  rec.classification_source = parse_classification_source(c.classification_source);
  ProjectionMemo one_off;
  rec.projection = projection_of(c, rec.kind, one_off);
  rec.fingerprint.assign(c.fingerprint);
  rec.is_available = c.is_available;
  rec.metadata = read_stored_metadata(c.metadata);
  row.has_edited_display = c.has_edited_display;
  rec.is_transient = c.is_transient;
  row.has_thumbnail = c.has_thumbnail;
  if (c.edit_revision) {
    if (!rec.edit) rec.edit.emplace();
    PhotoEditSummary& edit = *rec.edit;
    edit.revision = non_negative(*c.edit_revision);
    edit.auto_applied = c.edit_auto_applied;
    edit.engine_version.assign(c.edit_engine_version);
    append_timestamp_ms(cleared(edit.updated_at), c.edit_updated_at_ms);
  } else {
    rec.edit.reset();
  }
  // Comes after the edit is settled, as it reads rec.edit. A 20000 by 10000 photo counts as
  // reduced, and so does an edited one whose current revision has no display derivative yet.
  rec.is_display_resolution_reduced = c.width > 16384 || c.height > 16384 || (rec.edit && !row.has_edited_display);
}

Result<PhotoRow> read_photo_row(const Row& r) {
  auto columns = LUMIVORA_TRY(read_photo_columns(r));
  PhotoRow row;
  fill_photo_row(columns, row);
  return row;
}

// Leading slashes are dropped, so "/a/b" and "a/b" give the same URL; a path of slashes alone
// gives just the host.
std::string photo_protocol_url(const std::string& path) {
  std::size_t skip = path.find_first_not_of('/');
  return "http://lumivora-photo.localhost/" + (skip == std::string::npos ? std::string() : path.substr(skip));
}

namespace {

constexpr std::string_view kPhotoHost = "http://lumivora-photo.localhost/";
constexpr std::string_view kLibraryVideoHost = "http://lumivora-video.localhost/library/";

// "<photo host><what><id>?v=<version>", appended in place.
std::string& append_photo_url(std::string& out, std::string_view what, std::string_view id, std::string_view version) {
  out += kPhotoHost;
  out += what;
  out += id;
  out += "?v=";
  out += version;
  return out;
}

// "-e<revision>-full" or "-proxy" after the fingerprint of an edited photo.
void append_edit_version(std::string& out, const AssetFacts& facts) {
  // Revision 3 adds "-e3-proxy", then "-e3-full" once its display derivative exists, so the URL
  // changes at both moments. An unedited photo adds nothing.
  if (!facts.edit_revision) return;
  out += "-e";
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *facts.edit_revision);
  (void)ec;
  out.append(digits, end);
  out += facts.has_edited_display ? "-full" : "-proxy";
}

// A fingerprint shorter than 16 characters is used whole.
std::string_view short_fingerprint_of(std::string_view fingerprint) { return fingerprint.substr(0, 16); }

}  // namespace

std::string photo_thumbnail_url(const std::string& photo_id, const std::string& fingerprint) {
  std::string url;
  return append_photo_url(url, "thumbnail/", photo_id, short_fingerprint_of(fingerprint)) += "-t";
}

std::string library_video_url(const std::string& photo_id) { return std::string(kLibraryVideoHost) + photo_id; }

// An unavailable file gets empty thumbnail and source URLs and no display ones. A video gets its
// library URL as source, and a thumbnail only if one is stored. A photo gets all four: id "p1"
// with revision 3 and its display derivative ends its display URL in "display/p1?v=", the short
// fingerprint and "-e3-full".
void make_asset_urls(const AssetFacts& facts, std::string& thumbnail, std::string& source,
                     std::optional<std::string>& display, std::optional<std::string>& original_display) {
  cleared(thumbnail);
  cleared(source);
  const bool photo = facts.is_available && !facts.is_video;
  // For a photo the two strings are left in place, so cleared() below can reuse them.
  if (!photo) {
    display.reset();
    original_display.reset();
  }
  if (!facts.is_available) return;
  const std::string_view short_fp = short_fingerprint_of(facts.fingerprint);
  if (!photo) {
    if (facts.has_thumbnail) append_photo_url(thumbnail, "thumbnail/", facts.id, short_fp) += "-t";
    (source += kLibraryVideoHost) += facts.id;
    return;
  }
  append_edit_version(append_photo_url(thumbnail, "thumbnail/", facts.id, short_fp), facts);
  append_edit_version(append_photo_url(cleared(display), "display/", facts.id, short_fp), facts);
  source.assign(*display);
  // Carries no edit version, so it stays the same from one edit to the next while the display URL
  // changes.
  append_photo_url(cleared(original_display), "original-display/", facts.id, short_fp);
}

// Needs a row already filled by fill_photo_row: the thumbnail and display flags sit on the row,
// the rest on its record.
void photo_asset_urls(PhotoRow& row) {
  PhotoRecord& rec = row.record;
  const AssetFacts facts{rec.id,
                         rec.fingerprint,
                         rec.is_available,
                         rec.media_kind == MediaKind::video,
                         row.has_thumbnail,
                         row.has_edited_display,
                         rec.edit ? std::optional(rec.edit->revision) : std::nullopt};
  make_asset_urls(facts, rec.thumbnail_url, rec.source_url, rec.display_url, rec.original_display_url);
}

}  // namespace lumivora::catalog
