// The photo record's JSON text written member by member, keys as literals:
// the whole list writes tens of thousands of records per reply, and the
// generic record writer spends more on its keys and commas than on the values.
#include <charconv>

#include "catalog/photo_record.h"
#include "json/writer.h"

namespace lumivora::catalog {

namespace {

void put_uint(std::string& out, std::uint64_t v) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  (void)ec;
  out.append(digits, end);
}

// Each `key` below is the member's literal head, `,"name":`.
void put_string(std::string& out, std::string_view key, std::string_view text) {
  out += key;
  json::append_string(out, text);
}

void put_nullable(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) return put_string(out, key, *text);
  (out += key) += "null";
}

void put_nullable(std::string& out, std::string_view key, std::optional<double> v) {
  out += key;
  if (v) json::append_number(out, *v);
  else out += "null";
}

void put_nullable(std::string& out, std::string_view key, std::optional<std::uint32_t> v) {
  out += key;
  if (v) put_uint(out, *v);
  else out += "null";
}

// Members left out when absent.
void put_present(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (text) put_string(out, key, *text);
}

void put_present(std::string& out, std::string_view key, std::optional<double> v) {
  if (v) json::append_number(out += key, *v);
}

void put_present(std::string& out, std::string_view key, std::optional<std::uint32_t> v) {
  if (v) put_uint(out += key, *v);
}

std::string_view quoted_name(MediaKind v) { return v == MediaKind::video ? "\"video\"" : "\"photo\""; }

std::string_view quoted_name(PhotoKind v) {
  switch (v) {
    case PhotoKind::sphere360: return "\"sphere360\"";
    case PhotoKind::partial: return "\"partial\"";
    case PhotoKind::standard: break;
  }
  return "\"standard\"";
}

std::string_view quoted_name(ClassificationSource v) {
  switch (v) {
    case ClassificationSource::metadata: return "\"metadata\"";
    case ClassificationSource::heuristic: return "\"heuristic\"";
    case ClassificationSource::user: break;
  }
  return "\"user\"";
}

std::string_view boolean(bool v) { return v ? "true" : "false"; }

void put_metadata(std::string& out, const PhotoMetadata& m) {
  // Every member is written with a leading comma; the first comma becomes the brace.
  const std::size_t start = out.size();
  put_present(out, ",\"cameraMake\":", m.camera_make);
  put_present(out, ",\"cameraModel\":", m.camera_model);
  put_present(out, ",\"lensMake\":", m.lens_make);
  put_present(out, ",\"lensModel\":", m.lens_model);
  put_present(out, ",\"iso\":", m.iso);
  put_present(out, ",\"focalLengthMm\":", m.focal_length_mm);
  put_present(out, ",\"exposureBiasEv\":", m.exposure_bias_ev);
  put_present(out, ",\"apertureFNumber\":", m.aperture_f_number);
  put_present(out, ",\"exposureTimeSeconds\":", m.exposure_time_seconds);
  put_present(out, ",\"whiteBalance\":", m.white_balance);
  put_present(out, ",\"durationSeconds\":", m.duration_seconds);
  put_present(out, ",\"captureMode\":", m.capture_mode);
  put_present(out, ",\"hdr\":", m.hdr);
  put_present(out, ",\"bracketShot\":", m.bracket_shot);
  put_present(out, ",\"bracketShots\":", m.bracket_shots);
  put_present(out, ",\"bracketGroup\":", m.bracket_group);
  if (out.size() == start) {
    out += "{}";
    return;
  }
  out[start] = '{';
  out += '}';
}

void put_projection(std::string& out, const ProjectionInfo& p) {
  put_string(out, "{\"type\":", p.type);
  json::append_number(out += ",\"horizontalFov\":", p.horizontal_fov);
  put_nullable(out, ",\"verticalFov\":", p.vertical_fov);
  put_nullable(out, ",\"verticalOffset\":", p.vertical_offset);
  put_nullable(out, ",\"fullWidthPixels\":", p.full_width_pixels);
  put_nullable(out, ",\"fullHeightPixels\":", p.full_height_pixels);
  put_nullable(out, ",\"croppedWidthPixels\":", p.cropped_width_pixels);
  put_nullable(out, ",\"croppedHeightPixels\":", p.cropped_height_pixels);
  put_nullable(out, ",\"croppedLeftPixels\":", p.cropped_left_pixels);
  put_nullable(out, ",\"croppedTopPixels\":", p.cropped_top_pixels);
  out += '}';
}

void put_edit(std::string& out, const PhotoEditSummary& e) {
  put_uint(out += ",\"edit\":{\"revision\":", e.revision);
  (out += ",\"autoApplied\":") += boolean(e.auto_applied);
  put_string(out, ",\"engineVersion\":", e.engine_version);
  put_string(out, ",\"updatedAt\":", e.updated_at);
  out += '}';
}

}  // namespace

void append_photo_json(std::string& out, const PhotoRecord& r) {
  put_string(out, "{\"id\":", r.id);
  put_string(out, ",\"rootId\":", r.root_id);
  put_string(out, ",\"fileName\":", r.file_name);
  put_string(out, ",\"relativePath\":", r.relative_path);
  put_string(out, ",\"sourceUrl\":", r.source_url);
  put_string(out, ",\"thumbnailUrl\":", r.thumbnail_url);
  put_nullable(out, ",\"displayUrl\":", r.display_url);
  put_present(out, ",\"originalDisplayUrl\":", r.original_display_url);
  put_string(out, ",\"contentType\":", r.content_type);
  put_string(out, ",\"format\":", r.format);
  (out += ",\"mediaKind\":") += quoted_name(r.media_kind);
  put_uint(out += ",\"width\":", r.width);
  put_uint(out += ",\"height\":", r.height);
  put_uint(out += ",\"sizeBytes\":", r.size_bytes);
  put_nullable(out, ",\"capturedAt\":", r.captured_at);
  put_string(out, ",\"modifiedAt\":", r.modified_at);
  put_metadata(out += ",\"metadata\":", r.metadata);
  (out += ",\"kind\":") += quoted_name(r.kind);
  (out += ",\"classificationSource\":") += quoted_name(r.classification_source);
  put_projection(out += ",\"projection\":", r.projection);
  put_string(out, ",\"fingerprint\":", r.fingerprint);
  (out += ",\"isAvailable\":") += boolean(r.is_available);
  (out += ",\"isTransient\":") += boolean(r.is_transient);
  out += ",\"isDisplayResolutionReduced\":";
  out += r.is_display_resolution_reduced ? boolean(*r.is_display_resolution_reduced) : "null";
  if (r.edit) put_edit(out, *r.edit);
  out += '}';
}

}  // namespace lumivora::catalog
