#include "catalog/photo_record.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "catalog/scan_bookkeeping.h"
#include "json/json.h"

namespace lumivora::catalog {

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

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::string file_name_of(const std::string& relative_path) {
  auto cut = relative_path.find_last_of("/\\");
  std::string last = cut == std::string::npos ? relative_path : relative_path.substr(cut + 1);
  return last.empty() ? relative_path : last;
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min<std::uint64_t>(a + b, kU32Max); }

struct Crop {
  bool valid = false;
  bool spans_width = false;
};

Crop crop_of(const ProjectionInfo& p) {
  if (!p.full_width_pixels || !p.full_height_pixels || !p.cropped_width_pixels || !p.cropped_height_pixels ||
      !p.cropped_left_pixels || !p.cropped_top_pixels)
    return {};
  std::uint64_t w = *p.full_width_pixels, h = *p.full_height_pixels, cw = *p.cropped_width_pixels,
                ch = *p.cropped_height_pixels, l = *p.cropped_left_pixels, t = *p.cropped_top_pixels;
  if (w == 0 || h == 0 || cw == 0 || ch == 0 || sat_add(l, cw) > w || sat_add(t, ch) > h) return {};
  return {true, l == 0 && sat_add(cw, 1) >= w};
}

void drop_sizes(ProjectionInfo& p) {
  p.full_width_pixels = p.full_height_pixels = p.cropped_width_pixels = std::nullopt;
  p.cropped_height_pixels = p.cropped_left_pixels = p.cropped_top_pixels = std::nullopt;
}

std::string short_fingerprint(const std::string& fingerprint) { return fingerprint.substr(0, 16); }

}  // namespace

ProjectionInfo fallback_projection() {
  ProjectionInfo p;
  p.type = "flat";
  p.horizontal_fov = 1.0;
  return p;
}

ProjectionInfo read_stored_projection(const std::string& text) {
  return json::read_json_text<ProjectionInfo>(text).value_or(fallback_projection());
}

void normalize_projection_for_kind(PhotoKind kind, ProjectionInfo& p, std::optional<double> override_hfov) {
  Crop crop = crop_of(p);
  switch (kind) {
    case PhotoKind::sphere360:
      p.type = "equirectangular";
      p.horizontal_fov = 360;
      if (!(crop.valid && crop.spans_width)) {
        drop_sizes(p);
        p.vertical_fov = 180;
        p.vertical_offset = 0;
      }
      return;
    case PhotoKind::partial: {
      bool partial_crop = crop.valid && !crop.spans_width;
      p.type = p.type == "equirectangular" && partial_crop ? "equirectangular" : "cylindrical";
      double fov = 180;
      if (override_hfov && std::isfinite(*override_hfov))
        fov = *override_hfov;
      else if (p.horizontal_fov >= 30 && p.horizontal_fov <= 359)
        fov = p.horizontal_fov;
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

Result<PhotoRow> read_photo_row(const Row& r) {
  PhotoRow row;
  PhotoRecord& rec = row.record;
  rec.id = CATALOG_TRY(r.text(0));
  rec.root_id = CATALOG_TRY(r.text(1));
  rec.relative_path = shown_relative_path(CATALOG_TRY(r.text(2)));
  rec.file_name = file_name_of(rec.relative_path);
  rec.format = CATALOG_TRY(r.text(3));
  rec.content_type = content_type_for_format(rec.format);
  rec.media_kind = is_video_format(rec.format) ? MediaKind::video : MediaKind::photo;
  std::int64_t width = CATALOG_TRY(r.i64(4)), height = CATALOG_TRY(r.i64(5));
  rec.width = clamp_u32(width);
  rec.height = clamp_u32(height);
  rec.size_bytes = non_negative(CATALOG_TRY(r.i64(6)));
  rec.modified_at = format_timestamp_ms(CATALOG_TRY(r.i64(7)));
  if (auto captured = CATALOG_TRY(r.opt_i64(8))) rec.captured_at = format_timestamp_ms(*captured);
  rec.kind = parse_photo_kind(CATALOG_TRY(r.text(9)));
  rec.classification_source = parse_classification_source(CATALOG_TRY(r.text(10)));
  rec.projection = read_stored_projection(CATALOG_TRY(r.text(11)));
  auto override_hfov = CATALOG_TRY(r.opt_f64(12));
  normalize_projection_for_kind(rec.kind, rec.projection, override_hfov);
  rec.fingerprint = CATALOG_TRY(r.text(13));
  rec.is_available = CATALOG_TRY(r.flag(14));
  if (auto metadata = CATALOG_TRY(r.opt_text(15)))
    rec.metadata = json::read_json_text<PhotoMetadata>(*metadata).value_or(PhotoMetadata{});
  auto revision = CATALOG_TRY(r.opt_i64(16));
  // Columns 17 to 22 never fail a row: an unreadable value counts as 0.
  row.has_edited_display = r.flag(20).value_or(false);
  rec.is_transient = r.flag(21).value_or(false);
  row.has_thumbnail = r.flag(22).value_or(false);
  if (revision) {
    PhotoEditSummary edit;
    edit.revision = non_negative(*revision);
    edit.auto_applied = r.flag(17).value_or(false);
    edit.engine_version = r.text(18).value_or("");
    edit.updated_at = format_timestamp_ms(r.i64(19).value_or(0));
    rec.edit = std::move(edit);
  }
  rec.is_display_resolution_reduced = width > 16384 || height > 16384 || (rec.edit && !row.has_edited_display);
  return row;
}

std::string photo_protocol_url(const std::string& path) {
  std::size_t skip = path.find_first_not_of('/');
  return "http://lumivora-photo.localhost/" + (skip == std::string::npos ? std::string() : path.substr(skip));
}

std::string photo_thumbnail_url(const std::string& photo_id, const std::string& fingerprint) {
  return photo_protocol_url("thumbnail/" + photo_id + "?v=" + short_fingerprint(fingerprint) + "-t");
}

std::string library_video_url(const std::string& photo_id) {
  return "http://lumivora-video.localhost/library/" + photo_id;
}

void photo_asset_urls(PhotoRow& row) {
  PhotoRecord& rec = row.record;
  if (!rec.is_available) return;
  if (rec.media_kind == MediaKind::video) {
    rec.thumbnail_url = row.has_thumbnail ? photo_thumbnail_url(rec.id, rec.fingerprint) : std::string();
    rec.source_url = library_video_url(rec.id);
    return;
  }
  std::string short_fp = short_fingerprint(rec.fingerprint);
  std::string version = short_fp;
  if (rec.edit)
    version += "-e" + std::to_string(rec.edit->revision) + "-" + (row.has_edited_display ? "full" : "proxy");
  rec.thumbnail_url = photo_protocol_url("thumbnail/" + rec.id + "?v=" + version);
  rec.display_url = photo_protocol_url("display/" + rec.id + "?v=" + version);
  rec.source_url = *rec.display_url;
  rec.original_display_url = photo_protocol_url("original-display/" + rec.id + "?v=" + short_fp);
}

}  // namespace lumivora::catalog
