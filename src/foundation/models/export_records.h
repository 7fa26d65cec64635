/*
 * Carries snapshot, batch export, music and storage data between JSON and C++, with each record
 * read or written in one direction as listed at the end. A batch start input names the photos; the
 * state of the work is told by a job holding a list of items. The job's counts and overall
 * progress are stored copies of what its items say, so recount() has to run after items change and
 * before the job is written or compared.
 */
#pragma once
// Snapshot saving, batch export and slideshow music records.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace lumivora::models {

struct SnapshotSaveInput {
  std::string data_url;
  std::string suggested_file_name;
  std::string format;  // "png", "jpeg" or "jpg" (checked by the command)

  static constexpr auto json_record() {
    using S = SnapshotSaveInput;
    return json::record<S>("SnapshotSaveInput", json::field("dataUrl", &S::data_url),
                           json::field("suggestedFileName", &S::suggested_file_name),
                           json::field("format", &S::format));
  }
};

struct PhotoBatchExportStartInput {
  std::vector<std::string> photo_ids;
  std::optional<std::string> format;  // "jpeg", "jpg" or "png"; absent means JPEG (checked by the command)

  static constexpr auto json_record() {
    using S = PhotoBatchExportStartInput;
    // format is optional through its type, so it needs no or_default; photoIds has to be present,
    // though it may be [].
    return json::record<S>("PhotoBatchExportStartInput", json::field("photoIds", &S::photo_ids),
                           json::field("format", &S::format));
  }
};

// batch_export_is_active tests for the first two by name, so a new working state has to be added
// there as well as in json_variants.
enum class PhotoBatchExportStatus : std::uint8_t { queued, running, completed, completed_with_errors, cancelled };
// recount() counts the last three; queued, rendering and copying show only in what is left of
// total.
enum class PhotoBatchExportItemStatus : std::uint8_t { queued, rendering, copying, completed, failed, cancelled };

constexpr auto json_variants(PhotoBatchExportStatus) {
  using S = PhotoBatchExportStatus;
  // The JSON text has hyphens where the enumerator has underscores, so the names cannot be used in
  // place of each other.
  return std::array{json::Variant<S>{"queued", S::queued}, json::Variant<S>{"running", S::running},
                    json::Variant<S>{"completed", S::completed},
                    json::Variant<S>{"completed-with-errors", S::completed_with_errors},
                    json::Variant<S>{"cancelled", S::cancelled}};
}
// A second overload, chosen by the argument's type. Queued, completed and cancelled have the same
// text in both, so the text alone does not tell which enum it came from.
constexpr auto json_variants(PhotoBatchExportItemStatus) {
  using S = PhotoBatchExportItemStatus;
  return std::array{json::Variant<S>{"queued", S::queued},   json::Variant<S>{"rendering", S::rendering},
                    json::Variant<S>{"copying", S::copying}, json::Variant<S>{"completed", S::completed},
                    json::Variant<S>{"failed", S::failed},   json::Variant<S>{"cancelled", S::cancelled}};
}

// The written text of a status, as an owned string (for diagnostics).
std::string batch_export_status_text(PhotoBatchExportStatus status);
// Queued and running jobs are active: a second start is refused.
bool batch_export_is_active(PhotoBatchExportStatus status);

struct PhotoBatchExportItem {
  std::string photo_id;
  std::string file_name;
  PhotoBatchExportItemStatus status = PhotoBatchExportItemStatus::queued;
  // Not limited here: recount() caps its share at 1 and takes negative or NaN values as 0, but the
  // item itself keeps what was set.
  double progress = 0;
  std::optional<std::string> output_file_name;  // left out when absent
  std::optional<std::string> error;             // left out when absent

  friend bool operator==(const PhotoBatchExportItem&, const PhotoBatchExportItem&) = default;
  static constexpr auto json_record() {
    using I = PhotoBatchExportItem;
    return json::record<I>("PhotoBatchExportItem", json::field("photoId", &I::photo_id),
                           json::field("fileName", &I::file_name), json::field("status", &I::status),
                           json::field("progress", &I::progress),
                           json::field("outputFileName", &I::output_file_name).omit_if_absent(),
                           json::field("error", &I::error).omit_if_absent());
  }
};

// recount() leaves status, current_photo_id and updated_at alone, so code that changes items sets
// those itself.
struct PhotoBatchExportJob {
  std::string id;
  PhotoBatchExportStatus status = PhotoBatchExportStatus::queued;
  std::string destination_name;
  std::string format;  // "jpeg" or "png"
  std::uint32_t total = 0;
  // With 5 items of which 2 are completed, 1 failed and 1 cancelled, the counts are 2, 1 and 1,
  // and the item still open shows only in total being 5.
  std::uint32_t completed = 0;
  std::uint32_t failed = 0;
  std::uint32_t cancelled = 0;
  // The mean over items, not the share of finished ones: one item at 1 and one at 0.5 give 0.75.
  double overall_progress = 0;
  std::optional<std::string> current_photo_id;  // left out when absent
  std::vector<PhotoBatchExportItem> items;
  std::string created_at;  // RFC 3339
  std::string updated_at;  // RFC 3339

  // Recounts total, completed, failed and cancelled and the mean progress
  // (each item's progress held to 0..1; 0 without items) from the items.
  void recount();

  // Takes in updated_at and the items, so a job with only a new time stamp compares as changed.
  friend bool operator==(const PhotoBatchExportJob&, const PhotoBatchExportJob&) = default;
  static constexpr auto json_record() {
    using J = PhotoBatchExportJob;
    return json::record<J>(
        "PhotoBatchExportJob", json::field("id", &J::id), json::field("status", &J::status),
        json::field("destinationName", &J::destination_name), json::field("format", &J::format),
        json::field("total", &J::total), json::field("completed", &J::completed), json::field("failed", &J::failed),
        json::field("cancelled", &J::cancelled), json::field("overallProgress", &J::overall_progress),
        json::field("currentPhotoId", &J::current_photo_id).omit_if_absent(), json::field("items", &J::items),
        json::field("createdAt", &J::created_at), json::field("updatedAt", &J::updated_at));
  }
};

// The answer of slideshow_choose_music.
struct SlideshowMusicChoice {
  std::string id;
  std::string file_name;
  std::string content_type;
  // 64 bits, as a 32-bit count would end just below 4 GiB.
  std::uint64_t size_bytes = 0;

  static constexpr auto json_record() {
    using M = SlideshowMusicChoice;
    return json::record<M>("SlideshowMusicChoice", json::field("id", &M::id), json::field("fileName", &M::file_name),
                           json::field("contentType", &M::content_type), json::field("sizeBytes", &M::size_bytes));
  }
};

// storage_scan_abandoned, argument "request".
struct AbandonedDataScanRequest {
  std::string generation;

  static constexpr auto json_record() {
    return json::record<AbandonedDataScanRequest>("AbandonedDataScanRequest",
                                                  json::field("generation", &AbandonedDataScanRequest::generation));
  }
};

// storage_cleanup_abandoned, argument "input".
struct AbandonedDataCleanupInput {
  std::string audit_id;
  // One request can name several candidates; the key is required, but [] reads as a list with
  // none.
  std::vector<std::string> candidate_ids;

  static constexpr auto json_record() {
    using C = AbandonedDataCleanupInput;
    return json::record<C>("AbandonedDataCleanupInput", json::field("auditId", &C::audit_id),
                           json::field("candidateIds", &C::candidate_ids));
  }
};

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_EXPORT_RECORDS_CODECS(READ, WRITE)                        \
  READ(lumivora::models::SnapshotSaveInput, lumivora::json::ValueSource)          \
  READ(lumivora::models::PhotoBatchExportStartInput, lumivora::json::ValueSource) \
  WRITE(lumivora::models::PhotoBatchExportItem)                                   \
  WRITE(lumivora::models::PhotoBatchExportJob)                                    \
  WRITE(lumivora::models::SlideshowMusicChoice)                                   \
  READ(lumivora::models::AbandonedDataScanRequest, lumivora::json::ValueSource)   \
  READ(lumivora::models::AbandonedDataCleanupInput, lumivora::json::ValueSource)
// A new record needs a row in the list, placed under READ or WRITE by the direction it travels.
LUMIVORA_MODELS_EXPORT_RECORDS_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
