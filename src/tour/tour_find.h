#pragma once
// From an open video session to a tour: the recording checked and described,
// the tour registered, scanned, picked and its stops rendered, with progress.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app_state/task_host.h"
#include "model_helpers/command_results.h"
#include "models/tour_records.h"

namespace lumivora::app_state {
struct NativeState;
}

namespace lumivora::tour {

inline constexpr std::string_view kTourFilesMissing =
    "Tour from video's files are missing from this copy of Lumivora. Install Lumivora again.";

using model_helpers::TourFindResult;

// Tour from video is there: the decoding libraries start and the tour-print
// folder is found.
bool tour_from_video_available();

std::expected<TourFindResult, std::string> tour_from_video(const app_state::TaskHost& host,
                                                           app_state::NativeState& state, const std::string& tour_id,
                                                           const std::string& session_id);

// The pick of an open tour's stored analysis at a density (clamped to 1..5).
std::expected<models::TourPick, std::string> pick_tour_scenes(std::string_view tour_id, std::uint64_t density);

}  // namespace lumivora::tour
