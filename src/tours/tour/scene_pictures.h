#pragma once
// A tour stop as a 360-degree photo: the frame of a row decoded, stitched for
// lens recordings, written with its thumbnail into the tour folder, and kept
// in the tour's picture map so a row is rendered once while its files exist.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "models/failure.h"
#include "models/tour_records.h"
#include "tour/tour_registry.h"

namespace lumivora::tour {

inline constexpr std::size_t kMaxSceneRows = 500;
inline constexpr std::string_view kTooManyScenes = "A tour can have at most 500 scenes.";
inline constexpr std::string_view kMomentNotInVideo = "That moment isn't in the video.";
inline constexpr std::string_view kPictureNotReady = "That scene's picture isn't ready.";

Outcome<models::TourSceneImage> render_tour_scene(const TourRecord& record, std::uint64_t row, double time);
bool scene_pictures_present(const TourRecord& record, std::uint64_t row);
// Renders (or reuses) each row in order under the record's render lock; the
// caller holds that lock.
Outcome<std::vector<models::TourSceneImage>> render_rows_locked(
    TourRecord& record, const tour_motion::TourAnalysis& analysis, std::span<const std::uint64_t> rows,
    const std::function<void(std::size_t done)>& rendered = {});
Outcome<std::vector<models::TourSceneImage>> render_tour_scenes(std::string_view tour_id,
                                                                std::span<const std::uint64_t> rows);

struct ScenePictureFile {
  std::filesystem::path path;
  models::TourSceneImage image;
};
Outcome<ScenePictureFile> tour_scene_picture_for_upload(std::string_view tour_id, std::uint64_t row);
Outcome<std::string> tour_scene_thumbnail_bytes(std::string_view tour_id, std::uint64_t row);

}  // namespace lumivora::tour
