#pragma once
// From an open video session to a tour: the recording checked and described,
// the tour registered, scanned, picked and its stops rendered, with progress.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app_state/task_host.h"
#include "models/failure.h"
#include "models/tour_records.h"
#include "json/json.h"

namespace lumivora::app_state {
struct NativeState;
}

namespace lumivora::tour {

// What the tour search found, as the front end receives it.
struct TourFindResult {
  std::string tour_id;
  double duration_seconds = 0;
  double frame_rate = 0;
  std::vector<double> row_times;  // non-finite entries written as null
  std::vector<models::TourPathPoint> path;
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

inline constexpr std::string_view kTourFilesMissing =
    "Tour from video's files are missing from this copy of Lumivora. Install Lumivora again.";

// Tour from video is there: the decoding libraries start and the tour-print
// folder is found.
bool tour_from_video_available();

Outcome<TourFindResult> tour_from_video(const app_state::TaskHost& host, app_state::NativeState& state,
                                        const std::string& tour_id, const std::string& session_id);

// The pick of an open tour's stored analysis at a density (clamped to 1..5).
Outcome<models::TourPick> pick_tour_scenes(std::string_view tour_id, std::uint64_t density);

}  // namespace lumivora::tour
