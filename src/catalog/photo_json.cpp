// The photo list's reply written record by record straight from each row's
// columns, member by member, keys as literals, into room counted once per
// record: the whole list writes tens of thousands of records per reply, and
// building each record first, or the generic record writer's keys, commas and
// bounds checks, cost more than the values.
#include <charconv>
#include <cstring>

#include "catalog/content_types.h"
#include "catalog/metadata_text.h"
#include "catalog/photo_record.h"
#include "catalog/stored_numbers.h"
#include "catalog/stored_words.h"
#include "catalog/timestamps.h"
#include "json/writer.h"

namespace lumivora::catalog {

namespace {

// Writes into room reserved beforehand (row_bound): at most six bytes per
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
  Cursor& put_timestamp(std::int64_t ms) {
    *at_++ = '"';
    at_ = write_timestamp_ms(at_, ms);
    *at_++ = '"';
    return *this;
  }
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
// Room for the addresses' fixed parts: a host, a path, a version and an
// edit's suffix, 128 bytes for each of four.
constexpr std::size_t kUrlsBound = 4 * 128;

std::size_t metadata_text_bytes(const PhotoMetadata& m) {
  return text_bytes(m.camera_make) + text_bytes(m.camera_model) + text_bytes(m.lens_make) + text_bytes(m.lens_model) +
         text_bytes(m.white_balance) + text_bytes(m.capture_mode) + text_bytes(m.hdr) + text_bytes(m.bracket_group);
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

// What a row's record is written from besides its columns.
struct RowParts {
  PhotoKind kind;
  std::string_view projection;  // written
  std::string_view metadata;    // written, or empty for `read_metadata`
  const PhotoMetadata& read_metadata;
  const std::string& thumbnail_url;
  const std::string& source_url;
  const std::optional<std::string>& display_url;
  const std::optional<std::string>& original_display_url;
};

std::size_t row_bound(const PhotoColumns& c, const RowParts& parts) {
  // The id and (shortened) the fingerprint are in each of four addresses
  // besides their own members; the file name is part of the relative path.
  const std::size_t texts = 5 * c.id.size() + c.root_id.size() + 2 * c.relative_path.size() + c.format.size() +
                            5 * c.fingerprint.size() + c.edit_engine_version.size() +
                            (parts.metadata.empty() ? metadata_text_bytes(parts.read_metadata) : 0);
  return kFixedBound + kUrlsBound + 6 * texts + parts.metadata.size() + parts.projection.size();
}

void put_row(Cursor& c, const PhotoColumns& r, const RowParts& parts) {
  c.put("{\"id\":").put_string(r.id);
  c.put(",\"rootId\":").put_string(r.root_id);
  c.put(",\"fileName\":").put_string(file_name_of(r.relative_path));
  c.put(",\"relativePath\":").put_string(r.relative_path);
  c.put(",\"sourceUrl\":").put_string(parts.source_url);
  c.put(",\"thumbnailUrl\":").put_string(parts.thumbnail_url);
  c.put(",\"displayUrl\":").put_nullable(parts.display_url);
  c.put_present(",\"originalDisplayUrl\":", parts.original_display_url);
  c.put(",\"contentType\":").put_string(content_type_for_format(r.format));
  c.put(",\"format\":").put_string(r.format);
  c.put(",\"mediaKind\":").put(quoted_name(is_video_format(r.format) ? MediaKind::video : MediaKind::photo));
  c.put(",\"width\":").put_uint(clamp_u32(r.width));
  c.put(",\"height\":").put_uint(clamp_u32(r.height));
  c.put(",\"sizeBytes\":").put_uint(non_negative(r.size_bytes));
  c.put(",\"capturedAt\":");
  if (r.captured_at_ms) c.put_timestamp(*r.captured_at_ms);
  else c.put("null");
  c.put(",\"modifiedAt\":").put_timestamp(r.modified_at_ms);
  c.put(",\"metadata\":");
  if (parts.metadata.empty()) put_metadata(c, parts.read_metadata);
  else c.put(parts.metadata);
  c.put(",\"kind\":").put(quoted_name(parts.kind));
  c.put(",\"classificationSource\":").put(quoted_name(parse_classification_source(r.classification_source)));
  c.put(",\"projection\":").put(parts.projection);
  c.put(",\"fingerprint\":").put_string(r.fingerprint);
  c.put(",\"isAvailable\":").put_bool(r.is_available);
  c.put(",\"isTransient\":").put_bool(r.is_transient);
  c.put(",\"isDisplayResolutionReduced\":")
      .put_bool(r.width > 16384 || r.height > 16384 || (r.edit_revision && !r.has_edited_display));
  if (r.edit_revision) {
    c.put(",\"edit\":{\"revision\":").put_uint(non_negative(*r.edit_revision));
    c.put(",\"autoApplied\":").put_bool(r.edit_auto_applied);
    c.put(",\"engineVersion\":").put_string(r.edit_engine_version);
    c.put(",\"updatedAt\":").put_timestamp(r.edit_updated_at_ms).put("}");
  }
  c.put("}");
}

}  // namespace

void PhotoJsonWriter::append(std::string& out, const PhotoColumns& c) {
  const PhotoKind kind = parse_photo_kind(c.kind);
  const ProjectionInfo& projection = projection_of(c, kind, projection_);
  // Rows of one camera share their projection: it is written once.
  if (projection_.json.empty()) {
    projection_.json.resize(kFixedBound + 6 * projection.type.size());
    Cursor cursor(projection_.json.data());
    put_projection(cursor, projection);
    projection_.json.resize(static_cast<std::size_t>(cursor.end() - projection_.json.data()));
  }
  // Metadata stored in its written form is copied; any other is read and written.
  std::string_view metadata;
  if (c.metadata && written_metadata_(*c.metadata)) metadata = *c.metadata;
  else metadata_ = read_stored_metadata(c.metadata);
  const AssetFacts facts{c.id,
                         c.fingerprint,
                         c.is_available,
                         is_video_format(c.format),
                         c.has_thumbnail,
                         c.has_edited_display,
                         c.edit_revision ? std::optional(non_negative(*c.edit_revision)) : std::nullopt};
  make_asset_urls(facts, thumbnail_url_, source_url_, display_url_, original_display_url_);
  const RowParts parts{kind,           projection_.json, metadata,     metadata_,
                       thumbnail_url_, source_url_,      display_url_, original_display_url_};
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + row_bound(c, parts), [&](char* data, std::size_t) {
    Cursor cursor(data + at);
    put_row(cursor, c, parts);
    return static_cast<std::size_t>(cursor.end() - data);
  });
}

}  // namespace lumivora::catalog
