#pragma once
// What every tour command shares: the open and reopened tours, the tours
// folder and its housekeeping, tour picture names, and "tour:progress".
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app_state/guarded.h"
#include "app_state/task_host.h"
#include "models/failure.h"
#include "models/tour_records.h"
#include "tour/tour_source.h"
#include "tour_motion/tour_analysis.h"

namespace lumivora::app_state {
struct NativeState;
}

namespace lumivora::tour {

inline constexpr std::string_view kTourIdNotUuid = "A tour's ID must be a UUID";
inline constexpr std::string_view kTourNotOpen = "This tour is no longer open. Find its scenes again.";
inline constexpr std::string_view kScenesNotFound = "This tour's scenes haven't been found yet.";
inline constexpr std::string_view kCacheFolderUnavailable = "The app's cache folder is unavailable";
inline constexpr std::string_view kUnknownTourPicture = "Unknown tour picture";
inline constexpr std::string_view kTourPictureUnavailable = "The tour's picture is unavailable";
inline constexpr std::string_view kTourProgressEvent = "tour:progress";

using SharedAnalysis = std::shared_ptr<const tour_motion::TourAnalysis>;
using ScenePictures = std::map<std::uint64_t, models::TourSceneImage>;

struct TourRecord {
  std::string tour_id;
  std::filesystem::path folder;
  TourSource source;
  double frame_rate = 30;
  std::uint64_t source_width = 0, source_height = 0;
  app_state::Guarded<SharedAnalysis> analysis;
  app_state::Guarded<ScenePictures> pictures;
  std::mutex render;  // held for a whole batch of renders
  std::atomic<bool> cancel{false};
};

struct ReopenedTour {
  std::filesystem::path folder;
  ScenePictures pictures;
};

Outcome<std::shared_ptr<TourRecord>> find_open_tour(std::string_view tour_id);
Outcome<std::shared_ptr<const ReopenedTour>> find_reopened_tour(std::string_view tour_id);
// Inserts or replaces the entry of the record's id.
Outcome<void> register_open_tour(std::shared_ptr<TourRecord> record);
Outcome<void> register_reopened_tour(const std::string& tour_id, std::shared_ptr<const ReopenedTour> tour);

// The analysis stored by the scene search, or "not found yet".
Outcome<SharedAnalysis> stored_analysis(TourRecord& record);

// Sets the open tour's cancel flag; unknown ids and a poisoned registry do nothing.
void cancel_tour(std::string_view tour_id);
// Removes the tour from both registries (cancelling an open one) and deletes
// its folder. Never fails; a malformed id touches nothing.
void discard_tour(app_state::NativeState& state, std::string_view tour_id);
// What a failed scene search leaves: the entry goes only while it still holds
// `record` (a later search of the same id keeps its entry and its folder).
void discard_failed_search(app_state::NativeState& state, const std::shared_ptr<TourRecord>& record);

// "tours" beside the catalog's derivative cache folder; not created here.
Outcome<std::filesystem::path> tour_cache_dir(app_state::NativeState& state);
// Deletes UUID-named folders of no registry, older than 72 hours, whose
// publish record does not expire within the next 72 hours.
void prune_tour_folders(const std::filesystem::path& tours, std::chrono::system_clock::time_point now);
// "scene-N.jpg" or "scene-N-thumb.jpg" of a tour, for the photo scheme; a
// link planted in the tour cache is refused.
Outcome<std::filesystem::path> resolve_tour_picture_path(app_state::NativeState& state, std::string_view tour_id,
                                                         std::string_view file_name);

struct ProgressThrottle {
  std::string tour_id;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
};
// Emits unless not forced, without glimpses and within 150 ms of the last.
void emit_tour_progress(const app_state::TaskHost& host, ProgressThrottle& throttle, models::TourProgress progress,
                        bool forced);

}  // namespace lumivora::tour
