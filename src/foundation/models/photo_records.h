/*
 * Defines the photo, folder and query values exchanged with the front end, with tables that tie
 * their members to JSON keys. PhotoRecord is the centre: it embeds the capture metadata, the
 * projection and, when there is one, the edit summary, and its enums take their words from the
 * json_variants tables. Metadata and projection have both read and write entries in the codec
 * list, the photo and folder records only write entries, the query and override only read entries.
 * Absence is shown either as null or as a missing key, a choice made field by field in the tables.
 */
#pragma once
// The photo object and library folder as the front end receives them, and
// the projection and capture metadata also kept as JSON text in photo rows.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace lumivora::models {

// The order of the enumerators sets their numbers, but the tables below pair them with words by
// name. Reordering therefore leaves the words alone, while changing a word in a table breaks the
// match with text already stored.
enum class PhotoKind : std::uint8_t { sphere360, partial, standard };
enum class MediaKind : std::uint8_t { photo, video };
enum class ClassificationSource : std::uint8_t { metadata, heuristic, user };

// The parameter is unnamed because only its type matters: it selects the table of that enum. The
// array takes its length from its entries, so a new enumerator still compiles without an entry
// here, but then has no word.
constexpr auto json_variants(PhotoKind) {
  return std::array{json::Variant<PhotoKind>{"sphere360", PhotoKind::sphere360},
                    json::Variant<PhotoKind>{"partial", PhotoKind::partial},
                    json::Variant<PhotoKind>{"standard", PhotoKind::standard}};
}
constexpr auto json_variants(MediaKind) {
  return std::array{json::Variant<MediaKind>{"photo", MediaKind::photo},
                    json::Variant<MediaKind>{"video", MediaKind::video}};
}
constexpr auto json_variants(ClassificationSource) {
  return std::array{json::Variant<ClassificationSource>{"metadata", ClassificationSource::metadata},
                    json::Variant<ClassificationSource>{"heuristic", ClassificationSource::heuristic},
                    json::Variant<ClassificationSource>{"user", ClassificationSource::user}};
}

// Capture metadata: every member optional and left out when absent ("{}").
struct PhotoMetadata {
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> lens_make;
  std::optional<std::string> lens_model;
  std::optional<std::uint32_t> iso;
  std::optional<double> focal_length_mm;
  // Can be negative, and 0 is a real reading distinct from an absent one, so test for presence and
  // not for a nonzero value.
  std::optional<double> exposure_bias_ev;
  std::optional<double> aperture_f_number;
  // Held as a quotient, so 1/250 s is 0.004. A display that wants the fraction takes the
  // reciprocal, 1 / 0.004 = 250, and has to handle 0 first.
  std::optional<double> exposure_time_seconds;
  std::optional<std::string> white_balance;
  std::optional<double> duration_seconds;
  std::optional<std::string> capture_mode;
  std::optional<std::string> hdr;
  // The three bracket members are independent optionals. The type does not promise that a shot
  // number comes with a total or a group, so check each one before using it.
  std::optional<std::uint32_t> bracket_shot;
  std::optional<std::uint32_t> bracket_shots;
  std::optional<std::string> bracket_group;

  // Two absent members count as equal, but an absent string differs from an empty one.
  friend bool operator==(const PhotoMetadata&, const PhotoMetadata&) = default;
  static constexpr auto json_record() {
    using M = PhotoMetadata;
    // A photo with nothing but an ISO value of 100 gives an object with the single key "iso". A
    // new field without omit_if_absent would show up even when empty and end the "{}" form of
    // empty metadata.
    return json::record<M>(
        "PhotoMetadata", json::field("cameraMake", &M::camera_make).omit_if_absent(),
        json::field("cameraModel", &M::camera_model).omit_if_absent(),
        json::field("lensMake", &M::lens_make).omit_if_absent(),
        json::field("lensModel", &M::lens_model).omit_if_absent(), json::field("iso", &M::iso).omit_if_absent(),
        json::field("focalLengthMm", &M::focal_length_mm).omit_if_absent(),
        json::field("exposureBiasEv", &M::exposure_bias_ev).omit_if_absent(),
        json::field("apertureFNumber", &M::aperture_f_number).omit_if_absent(),
        json::field("exposureTimeSeconds", &M::exposure_time_seconds).omit_if_absent(),
        json::field("whiteBalance", &M::white_balance).omit_if_absent(),
        json::field("durationSeconds", &M::duration_seconds).omit_if_absent(),
        json::field("captureMode", &M::capture_mode).omit_if_absent(), json::field("hdr", &M::hdr).omit_if_absent(),
        json::field("bracketShot", &M::bracket_shot).omit_if_absent(),
        json::field("bracketShots", &M::bracket_shots).omit_if_absent(),
        json::field("bracketGroup", &M::bracket_group).omit_if_absent());
  }
};

// The projection in force; all ten members are always written.
struct ProjectionInfo {
  // Held as free text and not as an enum, so the type itself does not confine it to these three
  // words; code that branches on it needs a case for other text.
  std::string type;  // "equirectangular", "cylindrical" or "flat"
  double horizontal_fov = 0;
  std::optional<double> vertical_fov;
  std::optional<double> vertical_offset;
  // The pixel members are unsigned, so a difference wraps when the second number is larger: 1000 -
  // 1200 gives 4294967096. Compare first, or widen to a signed 64-bit type.
  std::optional<std::uint32_t> full_width_pixels;
  std::optional<std::uint32_t> full_height_pixels;
  std::optional<std::uint32_t> cropped_width_pixels;
  std::optional<std::uint32_t> cropped_height_pixels;
  std::optional<std::uint32_t> cropped_left_pixels;
  std::optional<std::uint32_t> cropped_top_pixels;

  friend bool operator==(const ProjectionInfo&, const ProjectionInfo&) = default;
  static constexpr auto json_record() {
    using P = ProjectionInfo;
    // No field here carries omit_if_absent, so an unknown vertical field of view is written as
    // null and the set of keys stays the same. Adding the mark would change that for readers that
    // expect the key.
    return json::record<P>(
        "ProjectionInfo", json::field("type", &P::type), json::field("horizontalFov", &P::horizontal_fov),
        json::field("verticalFov", &P::vertical_fov), json::field("verticalOffset", &P::vertical_offset),
        json::field("fullWidthPixels", &P::full_width_pixels), json::field("fullHeightPixels", &P::full_height_pixels),
        json::field("croppedWidthPixels", &P::cropped_width_pixels),
        json::field("croppedHeightPixels", &P::cropped_height_pixels),
        json::field("croppedLeftPixels", &P::cropped_left_pixels),
        json::field("croppedTopPixels", &P::cropped_top_pixels));
  }
};

// Gives the revision and state of an edit but none of its settings. PhotoRecord holds it as an
// optional, so the presence of the object, not a nonzero revision, tells that there is an edit.
struct PhotoEditSummary {
  std::uint64_t revision = 0;
  bool auto_applied = false;
  std::string engine_version;
  // Equality compares this as text, so one instant written as 12:00:00Z and as 12:00:00.000Z
  // counts as two different values.
  std::string updated_at;  // RFC 3339

  friend bool operator==(const PhotoEditSummary&, const PhotoEditSummary&) = default;
  static constexpr auto json_record() {
    using S = PhotoEditSummary;
    return json::record<S>("PhotoEditSummary", json::field("revision", &S::revision),
                           json::field("autoApplied", &S::auto_applied),
                           json::field("engineVersion", &S::engine_version), json::field("updatedAt", &S::updated_at));
  }
};

// Metadata and projection are held by value and are therefore present in each record: a photo
// without capture data still writes an empty "metadata" object, not null.
struct PhotoRecord {
  std::string id;
  std::string root_id;  // "others" for photos opened one by one
  std::string file_name;
  std::string relative_path;
  std::string source_url;
  std::string thumbnail_url;
  std::optional<std::string> display_url;           // null when absent
  std::optional<std::string> original_display_url;  // left out when absent
  std::string content_type;
  std::string format;
  MediaKind media_kind = MediaKind::photo;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Needs 64 bits because a long video can pass 4294967295 bytes, the most that 32 bits can count.
  std::uint64_t size_bytes = 0;
  std::optional<std::string> captured_at;  // RFC 3339, null when absent
  std::string modified_at;                 // RFC 3339
  PhotoMetadata metadata;
  // A record left at its initial values says "standard", decided by heuristic. Code that applies a
  // user's choice has to set both this member and classification_source, since nothing links the
  // two.
  PhotoKind kind = PhotoKind::standard;
  ClassificationSource classification_source = ClassificationSource::heuristic;
  ProjectionInfo projection;
  std::string fingerprint;
  // Starts as false, so whoever fills the record must mark a reachable photo as available.
  bool is_available = false;
  bool is_transient = false;
  // Has three states. Using the optional itself as a condition asks whether the answer is known,
  // not whether it is true: a stored false passes that test.
  std::optional<bool> is_display_resolution_reduced;  // null when absent
  std::optional<PhotoEditSummary> edit;               // left out when absent

  friend bool operator==(const PhotoRecord&, const PhotoRecord&) = default;
  static constexpr auto json_record() {
    using P = PhotoRecord;
    // The optional members split two ways: displayUrl, capturedAt and isDisplayResolutionReduced
    // stay as null, while originalDisplayUrl and edit drop out. Moving omit_if_absent from one
    // field to another changes whether a reader meets a null or a missing key.
    return json::record<P>("PhotoRecord", json::field("id", &P::id), json::field("rootId", &P::root_id),
                           json::field("fileName", &P::file_name), json::field("relativePath", &P::relative_path),
                           json::field("sourceUrl", &P::source_url), json::field("thumbnailUrl", &P::thumbnail_url),
                           json::field("displayUrl", &P::display_url),
                           json::field("originalDisplayUrl", &P::original_display_url).omit_if_absent(),
                           json::field("contentType", &P::content_type), json::field("format", &P::format),
                           json::field("mediaKind", &P::media_kind), json::field("width", &P::width),
                           json::field("height", &P::height), json::field("sizeBytes", &P::size_bytes),
                           json::field("capturedAt", &P::captured_at), json::field("modifiedAt", &P::modified_at),
                           json::field("metadata", &P::metadata), json::field("kind", &P::kind),
                           json::field("classificationSource", &P::classification_source),
                           json::field("projection", &P::projection), json::field("fingerprint", &P::fingerprint),
                           json::field("isAvailable", &P::is_available), json::field("isTransient", &P::is_transient),
                           json::field("isDisplayResolutionReduced", &P::is_display_resolution_reduced),
                           json::field("edit", &P::edit).omit_if_absent());
  }
};

// The virtual root's id "others" is the same text that photos opened one by one carry in
// PhotoRecord::root_id, so the two must change together.
struct LibraryRoot {
  std::string id;  // "others" for the virtual root
  std::string name;
  std::string path;
  bool is_virtual = false;
  // Nothing here couples this text to error_message, so code that changes one has to bring the
  // other into line itself.
  std::string availability;  // "available" or "unavailable"
  std::uint64_t photo_count = 0;
  std::optional<std::string> last_scanned_at;  // RFC 3339, null when never scanned
  std::optional<std::string> error_message;

  friend bool operator==(const LibraryRoot&, const LibraryRoot&) = default;
  static constexpr auto json_record() {
    using L = LibraryRoot;
    return json::record<L>("LibraryRoot", json::field("id", &L::id), json::field("name", &L::name),
                           json::field("path", &L::path), json::field("isVirtual", &L::is_virtual),
                           json::field("availability", &L::availability), json::field("photoCount", &L::photo_count),
                           json::field("lastScannedAt", &L::last_scanned_at),
                           json::field("errorMessage", &L::error_message));
  }
};

// The filter, order and page of the photo list (argument "query").
struct PhotoListQuery {
  std::optional<std::string> root_id;
  // Optional here, unlike in PhotoRecord, so that "no filter on kind" can be told apart from a
  // filter on "standard", the enum's usual initial value in these records.
  std::optional<PhotoKind> kind;
  std::optional<MediaKind> media;
  std::optional<std::string> search;
  std::optional<std::string> sort;
  // A limit of 0 is a given limit and not the lack of one; only an empty optional means that the
  // caller named none.
  std::optional<std::uint32_t> limit;
  // Counts photos, not pages: with a limit of 50, the third page starts at offset 100. A product
  // of page and limit should be formed in 64 bits, as 32 bits wrap past 4294967295.
  std::optional<std::uint32_t> offset;

  friend bool operator==(const PhotoListQuery&, const PhotoListQuery&) = default;
  static constexpr auto json_record() {
    using Q = PhotoListQuery;
    return json::record<Q>("PhotoListQuery", json::field("rootId", &Q::root_id), json::field("kind", &Q::kind),
                           json::field("media", &Q::media), json::field("search", &Q::search),
                           json::field("sort", &Q::sort), json::field("limit", &Q::limit),
                           json::field("offset", &Q::offset));
  }
};

// A user's choice of a photo's display kind (argument "input").
struct PhotoOverrideInput {
  std::string photo_id;
  PhotoKind kind = PhotoKind::standard;
  // An absent angle and an angle of 0 are different inputs; check for presence before using the
  // number.
  std::optional<double> horizontal_fov;

  static constexpr auto json_record() {
    using O = PhotoOverrideInput;
    return json::record<O>("PhotoOverrideInput", json::field("photoId", &O::photo_id), json::field("kind", &O::kind),
                           json::field("horizontalFov", &O::horizontal_fov));
  }
};

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_PHOTO_RECORDS_CODECS(READ, WRITE)             \
  READ(lumivora::models::PhotoMetadata, lumivora::json::TextSource)   \
  WRITE(lumivora::models::PhotoMetadata)                              \
  READ(lumivora::models::ProjectionInfo, lumivora::json::TextSource)  \
  WRITE(lumivora::models::ProjectionInfo)                             \
  WRITE(lumivora::models::PhotoEditSummary)                           \
  WRITE(lumivora::models::PhotoRecord)                                \
  WRITE(lumivora::models::LibraryRoot)                                \
  READ(lumivora::models::PhotoListQuery, lumivora::json::ValueSource) \
  READ(lumivora::models::PhotoOverrideInput, lumivora::json::ValueSource)
// A record has an entry for each source it is read from and one for writing. Reading
// PhotoListQuery from text as well, for example, would call for a second READ line with
// TextSource.
LUMIVORA_MODELS_PHOTO_RECORDS_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
