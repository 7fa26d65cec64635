// The photo record's JSON text written member by member, keys as literals,
// into room counted once per record: the whole list writes tens of thousands
// of records per reply, and the generic record writer spends more on its keys,
// commas and bounds checks than on the values.
#include <charconv>
#include <cstring>

#include "catalog/photo_record.h"
#include "catalog/stored_words.h"
#include "json/writer.h"

namespace lumivora::catalog {

namespace {

// Writes into room reserved beforehand (record_bound): at most six bytes per
// byte of text (\u00xx), a constant for the rest.
class Cursor {
 public:
  explicit Cursor(char* at) : at_(at) {}
  char* end() const { return at_; }

  Cursor& put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
    return *this;
  }
  Cursor& put_uint(std::uint64_t v) {
    at_ = std::to_chars(at_, at_ + 20, v).ptr;
    return *this;
  }
  Cursor& put_bool(bool v) { return put(v ? "true" : "false"); }
  // Copied as is unless a byte needs escaping.
  Cursor& put_string(std::string_view text) {
    *at_++ = '"';
    if (json::string_run_end(text, 0) == text.size()) {
      put(text);
    } else {
      scratch_.clear();
      json::append_string_chars(scratch_, text);
      put(scratch_);
    }
    *at_++ = '"';
    return *this;
  }
  Cursor& put_number(double v) {
    scratch_.clear();
    json::append_number(scratch_, v);
    return put(scratch_);
  }

  Cursor& put_nullable(const std::optional<std::string>& text) { return text ? put_string(*text) : put("null"); }
  Cursor& put_nullable(std::optional<double> v) { return v ? put_number(*v) : put("null"); }
  Cursor& put_nullable(std::optional<std::uint32_t> v) { return v ? put_uint(*v) : put("null"); }

  // Members left out when absent; `key` is the member's literal head, `,"name":`.
  void put_present(std::string_view key, const std::optional<std::string>& text) {
    if (text) put(key).put_string(*text);
  }
  void put_present(std::string_view key, std::optional<double> v) {
    if (v) put(key).put_number(*v);
  }
  void put_present(std::string_view key, std::optional<std::uint32_t> v) {
    if (v) put(key).put_uint(*v);
  }

 private:
  char* at_;
  std::string scratch_;  // escaped strings and numbers; numbers stay in its own room
};

std::string_view quoted_name(MediaKind v) { return v == MediaKind::video ? "\"video\"" : "\"photo\""; }

std::string_view quoted_name(PhotoKind v) {
  switch (v) {
    case PhotoKind::sphere360:
      return "\"sphere360\"";
    case PhotoKind::partial:
      return "\"partial\"";
    case PhotoKind::standard:
      break;
  }
  return "\"standard\"";
}

std::string_view quoted_name(ClassificationSource v) {
  switch (v) {
    case ClassificationSource::metadata:
      return "\"metadata\"";
    case ClassificationSource::heuristic:
      return "\"heuristic\"";
    case ClassificationSource::user:
      break;
  }
  return "\"user\"";
}

std::size_t text_bytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }

// Room for everything but the strings' text: 60 keys, names and quote pairs
// of at most 32 bytes each, and 25 numbers of at most 25 characters.
constexpr std::size_t kFixedBound = 60 * 32 + 25 * 25;

std::size_t record_bound(const PhotoRecord& r, const WrittenMembers& written) {
  const PhotoMetadata& m = r.metadata;
  std::size_t bytes = r.id.size() + r.root_id.size() + r.file_name.size() + r.relative_path.size() +
                      r.source_url.size() + r.thumbnail_url.size() + text_bytes(r.display_url) +
                      text_bytes(r.original_display_url) + r.content_type.size() + r.format.size() +
                      text_bytes(r.captured_at) + r.modified_at.size() + r.projection.type.size() +
                      r.fingerprint.size() + text_bytes(m.camera_make) + text_bytes(m.camera_model) +
                      text_bytes(m.lens_make) + text_bytes(m.lens_model) + text_bytes(m.white_balance) +
                      text_bytes(m.capture_mode) + text_bytes(m.hdr) + text_bytes(m.bracket_group);
  if (r.edit) bytes += r.edit->engine_version.size() + r.edit->updated_at.size();
  return kFixedBound + 6 * bytes + written.metadata.size() + written.projection.size();
}

void put_metadata(Cursor& c, const PhotoMetadata& m) {
  // Every member is written with a leading comma; the first comma becomes the brace.
  char* const start = c.end();
  c.put_present(",\"cameraMake\":", m.camera_make);
  c.put_present(",\"cameraModel\":", m.camera_model);
  c.put_present(",\"lensMake\":", m.lens_make);
  c.put_present(",\"lensModel\":", m.lens_model);
  c.put_present(",\"iso\":", m.iso);
  c.put_present(",\"focalLengthMm\":", m.focal_length_mm);
  c.put_present(",\"exposureBiasEv\":", m.exposure_bias_ev);
  c.put_present(",\"apertureFNumber\":", m.aperture_f_number);
  c.put_present(",\"exposureTimeSeconds\":", m.exposure_time_seconds);
  c.put_present(",\"whiteBalance\":", m.white_balance);
  c.put_present(",\"durationSeconds\":", m.duration_seconds);
  c.put_present(",\"captureMode\":", m.capture_mode);
  c.put_present(",\"hdr\":", m.hdr);
  c.put_present(",\"bracketShot\":", m.bracket_shot);
  c.put_present(",\"bracketShots\":", m.bracket_shots);
  c.put_present(",\"bracketGroup\":", m.bracket_group);
  if (c.end() == start) {
    c.put("{}");
    return;
  }
  *start = '{';
  c.put("}");
}

void put_projection(Cursor& c, const ProjectionInfo& p) {
  c.put("{\"type\":").put_string(p.type);
  c.put(",\"horizontalFov\":").put_number(p.horizontal_fov);
  c.put(",\"verticalFov\":").put_nullable(p.vertical_fov);
  c.put(",\"verticalOffset\":").put_nullable(p.vertical_offset);
  c.put(",\"fullWidthPixels\":").put_nullable(p.full_width_pixels);
  c.put(",\"fullHeightPixels\":").put_nullable(p.full_height_pixels);
  c.put(",\"croppedWidthPixels\":").put_nullable(p.cropped_width_pixels);
  c.put(",\"croppedHeightPixels\":").put_nullable(p.cropped_height_pixels);
  c.put(",\"croppedLeftPixels\":").put_nullable(p.cropped_left_pixels);
  c.put(",\"croppedTopPixels\":").put_nullable(p.cropped_top_pixels);
  c.put("}");
}

void put_record(Cursor& c, const PhotoRecord& r, const WrittenMembers& written) {
  c.put("{\"id\":").put_string(r.id);
  c.put(",\"rootId\":").put_string(r.root_id);
  c.put(",\"fileName\":").put_string(r.file_name);
  c.put(",\"relativePath\":").put_string(r.relative_path);
  c.put(",\"sourceUrl\":").put_string(r.source_url);
  c.put(",\"thumbnailUrl\":").put_string(r.thumbnail_url);
  c.put(",\"displayUrl\":").put_nullable(r.display_url);
  c.put_present(",\"originalDisplayUrl\":", r.original_display_url);
  c.put(",\"contentType\":").put_string(r.content_type);
  c.put(",\"format\":").put_string(r.format);
  c.put(",\"mediaKind\":").put(quoted_name(r.media_kind));
  c.put(",\"width\":").put_uint(r.width);
  c.put(",\"height\":").put_uint(r.height);
  c.put(",\"sizeBytes\":").put_uint(r.size_bytes);
  c.put(",\"capturedAt\":").put_nullable(r.captured_at);
  c.put(",\"modifiedAt\":").put_string(r.modified_at);
  c.put(",\"metadata\":");
  if (written.metadata.empty()) put_metadata(c, r.metadata);
  else c.put(written.metadata);
  c.put(",\"kind\":").put(quoted_name(r.kind));
  c.put(",\"classificationSource\":").put(quoted_name(r.classification_source));
  c.put(",\"projection\":");
  if (written.projection.empty()) put_projection(c, r.projection);
  else c.put(written.projection);
  c.put(",\"fingerprint\":").put_string(r.fingerprint);
  c.put(",\"isAvailable\":").put_bool(r.is_available);
  c.put(",\"isTransient\":").put_bool(r.is_transient);
  c.put(",\"isDisplayResolutionReduced\":");
  if (r.is_display_resolution_reduced) c.put_bool(*r.is_display_resolution_reduced);
  else c.put("null");
  if (const auto& e = r.edit) {
    c.put(",\"edit\":{\"revision\":").put_uint(e->revision);
    c.put(",\"autoApplied\":").put_bool(e->auto_applied);
    c.put(",\"engineVersion\":").put_string(e->engine_version);
    c.put(",\"updatedAt\":").put_string(e->updated_at).put("}");
  }
  c.put("}");
}

}  // namespace

void append_photo_json(std::string& out, const PhotoRecord& record, const WrittenMembers& written) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + record_bound(record, written), [&](char* data, std::size_t) {
    Cursor cursor(data + at);
    put_record(cursor, record, written);
    return static_cast<std::size_t>(cursor.end() - data);
  });
}

void append_projection_json(std::string& out, const ProjectionInfo& projection) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + kFixedBound + 6 * projection.type.size(), [&](char* data, std::size_t) {
    Cursor cursor(data + at);
    put_projection(cursor, projection);
    return static_cast<std::size_t>(cursor.end() - data);
  });
}

}  // namespace lumivora::catalog
