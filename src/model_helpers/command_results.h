/*
 * Each reply record describes its own JSON form: a static json_record() pairs key texts with
 * member pointers, and result_to_json passes the record to the JSON writer. The order inside
 * json_record(), not that of the members, sets the order of keys. A member that is added to a
 * struct but not to its json_record() stays out of the reply. The named functions at the end offer
 * the same conversion without the template.
 */
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "models/edit_document.h"
#include "models/edit_requests.h"
#include "models/photo_records.h"
#include "models/spatial_operations.h"
#include "models/tour_records.h"
#include "models/video_records.h"

// Result records that exist only as command replies, and the writers that
// turn a result into the compact JSON text of the reply.
namespace lumivora::model_helpers {

// The total is stored separately and not derived from the items, so whoever fills the page sets
// both.
struct PhotoListPage {
  std::vector<models::PhotoRecord> items;
  std::uint64_t total = 0;

  // Needs no object, as it holds member pointers rather than values; the same description serves
  // every page.
  static constexpr auto json_record() {
    using P = PhotoListPage;
    // The quoted texts are what the reply's reader sees: renaming a member leaves the reply
    // unchanged, renaming a key does not.
    return json::record<P>("PhotoListPage", json::field("items", &P::items), json::field("total", &P::total));
  }
};

struct PreparedShareAsset {
  std::string asset_id;
  std::string photo_id;
  // Optional so that revision 0 differs from no revision: 0 is written as a number, while an
  // absent one drops the key.
  std::optional<std::uint64_t> revision;  // left out when absent
  std::string file_name;
  // 64 bits wide, since a file can pass the 4 GiB that 32 bits can count.
  std::uint64_t file_size_bytes = 0;
  std::string content_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string sha256;

  // Compares all members, so two assets with the same hash but different ids are unequal.
  friend bool operator==(const PreparedShareAsset&, const PreparedShareAsset&) = default;
  static constexpr auto json_record() {
    using A = PreparedShareAsset;
    // omit_if_absent() applies to the one field it is called on, here the revision; the other keys
    // are written even when their values are empty or zero.
    return json::record<A>("PreparedShareAsset", json::field("assetId", &A::asset_id),
                           json::field("photoId", &A::photo_id), json::field("revision", &A::revision).omit_if_absent(),
                           json::field("fileName", &A::file_name), json::field("fileSizeBytes", &A::file_size_bytes),
                           json::field("contentType", &A::content_type), json::field("width", &A::width),
                           json::field("height", &A::height), json::field("sha256", &A::sha256));
  }
};

// The members are plain numbers, so an unfilled record writes three zeros and not missing keys.
struct CacheStats {
  std::uint64_t bytes_used = 0;
  std::uint64_t thumbnail_count = 0;
  std::uint64_t limit_bytes = 0;

  static constexpr auto json_record() {
    using C = CacheStats;
    return json::record<C>("CacheStats", json::field("bytesUsed", &C::bytes_used),
                           json::field("thumbnailCount", &C::thumbnail_count),
                           json::field("limitBytes", &C::limit_bytes));
  }
};

// A full picture of one edit session. Several members share a type, such as the two sets of
// adjustments and the four sizes, so a swapped pair in the mapping below would still compile;
// check key against member when changing it.
struct PhotoEditSessionState {
  std::string id;
  std::string photo_id;
  std::string source_fingerprint;
  std::uint64_t revision = 0;
  models::PhotoEditAdjustments adjustments;
  models::PhotoEditAdjustments auto_adjustments;
  bool auto_applied = false;
  bool auto_reanalysis_required = false;
  bool foreign_manual_active = false;
  models::PhotoEditDraft draft;
  models::PhotoEditDocument document;
  std::vector<models::PhotoEditAsset> assets;
  // A std::map iterates in key order, so the order of sections does not depend on the order in
  // which they were added.
  std::map<std::string, models::PhotoEditSectionModel> section_models;  // by section id
  std::string filmstrip_generation;
  models::PhotoEditBaseline baseline;
  std::string original_preview_url;
  // This and the preview asset are separate optionals: either can be present without the other,
  // and each drops only its own key.
  std::optional<std::string> preview_url;                      // left out when absent
  std::optional<models::PhotoEditPreviewAsset> preview_asset;  // left out when absent
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  std::uint32_t maximum_output_width = 0;
  std::uint32_t maximum_output_height = 0;

  static constexpr auto json_record() {
    using S = PhotoEditSessionState;
    return json::record<S>(
        "PhotoEditSessionState", json::field("id", &S::id), json::field("photoId", &S::photo_id),
        json::field("sourceFingerprint", &S::source_fingerprint), json::field("revision", &S::revision),
        json::field("adjustments", &S::adjustments), json::field("autoAdjustments", &S::auto_adjustments),
        json::field("autoApplied", &S::auto_applied),
        json::field("autoReanalysisRequired", &S::auto_reanalysis_required),
        json::field("foreignManualActive", &S::foreign_manual_active), json::field("draft", &S::draft),
        json::field("document", &S::document), json::field("assets", &S::assets),
        json::field("sectionModels", &S::section_models), json::field("filmstripGeneration", &S::filmstrip_generation),
        json::field("baseline", &S::baseline), json::field("originalPreviewUrl", &S::original_preview_url),
        json::field("previewUrl", &S::preview_url).omit_if_absent(),
        json::field("previewAsset", &S::preview_asset).omit_if_absent(), json::field("sourceWidth", &S::source_width),
        json::field("sourceHeight", &S::source_height), json::field("maximumOutputWidth", &S::maximum_output_width),
        json::field("maximumOutputHeight", &S::maximum_output_height));
  }
};

struct TourFindResult {
  std::string tour_id;
  double duration_seconds = 0;
  double frame_rate = 0;
  // The null keeps the place of its entry: 1.5, NaN, 2 becomes [1.5,null,2], so later times keep
  // their index.
  std::vector<double> row_times;  // non-finite entries written as null
  std::vector<models::TourPathPoint> path;
  // A flag of its own; an empty path does not set it.
  bool no_walk = false;
  models::TourPick picked;
  std::vector<models::TourSceneImage> scenes;

  static constexpr auto json_record() {
    using T = TourFindResult;
    return json::record<T>(
        "TourFindResult", json::field("tourId", &T::tour_id), json::field("durationSeconds", &T::duration_seconds),
        json::field("frameRate", &T::frame_rate), json::field("rowTimes", &T::row_times), json::field("path", &T::path),
        json::field("noWalk", &T::no_walk), json::field("picked", &T::picked), json::field("scenes", &T::scenes));
  }
};

// The optional members are mapped without omit_if_absent(), so an absent one appears as null and
// its key remains. A reader can count on the same keys in each reply, unlike in the edit session
// record.
struct VideoSession {
  std::string id;
  std::string file_name;
  std::uint64_t size_bytes = 0;
  double duration_seconds = 0;
  std::optional<double> frame_rate;  // null when absent or not finite
  // The type does not enforce these texts and the default is empty, so the code that fills the
  // record must set one of them.
  std::string projection;            // "equirectangular", "flat" or "dualFisheye"
  std::vector<models::VideoStream> streams;
  std::optional<std::string> camera;
  std::optional<models::VideoCalibration> calibration;
  std::optional<models::VideoDecoding> decoding;
  std::optional<models::VideoMotion> motion;

  static constexpr auto json_record() {
    using V = VideoSession;
    return json::record<V>("VideoSession", json::field("id", &V::id), json::field("fileName", &V::file_name),
                           json::field("sizeBytes", &V::size_bytes),
                           json::field("durationSeconds", &V::duration_seconds),
                           json::field("frameRate", &V::frame_rate), json::field("projection", &V::projection),
                           json::field("streams", &V::streams), json::field("camera", &V::camera),
                           json::field("calibration", &V::calibration), json::field("decoding", &V::decoding),
                           json::field("motion", &V::motion));
  }
};

// The preview is not optional here, unlike in the edit session record, so the reply carries the
// key each time.
struct PhotoQuickRemoveResult {
  models::PhotoSpatialOperation operation;
  std::vector<models::PhotoEditAsset> assets;
  models::PhotoEditPreviewAsset preview;

  static constexpr auto json_record() {
    using Q = PhotoQuickRemoveResult;
    return json::record<Q>("PhotoQuickRemoveResult", json::field("operation", &Q::operation),
                           json::field("assets", &Q::assets), json::field("preview", &Q::preview));
  }
};

// The reply text of a command result: one compact object, keys in the
// record's order. The writers only wrap the record writers; they cannot fail.
template <class Result>
std::string result_to_json(const Result& result) {
  // Accepts a type the JSON writer can handle; the records above qualify through their
  // json_record().
  return json::write_json(result);
}

// A new reply record needs its json_record(), a declaration here and a one-line body in the source
// file.
std::string photo_list_page_to_json(const PhotoListPage& page);
std::string prepared_share_asset_to_json(const PreparedShareAsset& asset);
std::string cache_stats_to_json(const CacheStats& stats);
std::string edit_session_to_json(const PhotoEditSessionState& state);
std::string tour_find_result_to_json(const TourFindResult& result);
std::string video_session_to_json(const VideoSession& session);
std::string quick_remove_result_to_json(const PhotoQuickRemoveResult& result);

}  // namespace lumivora::model_helpers
