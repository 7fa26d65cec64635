#pragma once
// The scan of a walk-through recording: every frame decoded once into a row,
// every second frame's motion against the frame two rows before, every fifth
// frame's visual print and glimpse, with progress and provisional picks.
#include <atomic>
#include <expected>
#include <functional>
#include <string>

#include "models/failure.h"
#include "models/tour_records.h"
#include "tour/tour_source.h"
#include "tour_motion/tour_analysis.h"

namespace lumivora::tour {

inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kMotionNotMeasured =
    "This computer couldn't measure the camera's movement in this video.";
inline constexpr std::string_view kLensDetailsUnreadable = "This recording's lens details can't be read.";

// Receives "scan" progress (without the tour id); `forced` is always false here.
using ScanProgressSink = std::function<void(models::TourProgress progress)>;

Outcome<tour_motion::TourAnalysis> measure_camera_motion(const TourSource& source, const std::atomic<bool>& cancel,
                                                         const ScanProgressSink& progress);

}  // namespace lumivora::tour
