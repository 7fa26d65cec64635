#pragma once
#include <cmath>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/tour_records.h"

// List-making steps of the tour from video: the camera path for the front end,
// scan glimpses, quantile picks, print copies, scene picture paths, tour ids
// and upload pieces. Records of the tour layer are taken by their fields
// (`t`, `x`, `y`, `height`; `frame`; `print`; `row`) so the helpers stay
// independent of the records' other contents.
namespace lumivora::model_helpers {

// round(value * 1000) / 1000, halves away from zero.
inline double round_to_thousandths(double value) { return std::round(value * 1000.0) / 1000.0; }

// Records 0, 2, 4, ... with their four numbers rounded to three decimals.
template <class PathRecord>
std::vector<models::TourPathPoint> collect_path_points(std::span<const PathRecord> records) {
  std::vector<models::TourPathPoint> points;
  points.reserve((records.size() + 1) / 2);
  for (std::size_t i = 0; i < records.size(); i += 2) {
    const PathRecord& r = records[i];
    models::TourPathPoint point;
    point.t = round_to_thousandths(r.t);
    point.x = round_to_thousandths(r.x);
    point.y = round_to_thousandths(r.y);
    point.height = round_to_thousandths(r.height);
    points.push_back(point);
  }
  return points;
}

inline constexpr std::size_t kNearestFrameLimit = 5;

// For each of the first `limit` picks, the frame number of the print record
// nearest to it (the earlier record wins a tie); empty without print records.
template <class Pick, class PrintRecord>
std::vector<std::uint64_t> collect_nearest_frames(std::span<const Pick> picks, std::span<const PrintRecord> prints,
                                                  std::size_t limit = kNearestFrameLimit) {
  std::vector<std::uint64_t> frames;
  if (prints.empty()) return frames;
  for (std::size_t p = 0; p < picks.size() && p < limit; ++p) {
    const std::uint64_t target = picks[p].frame;
    const PrintRecord* best = &prints.front();
    std::uint64_t best_distance = UINT64_MAX;
    for (const PrintRecord& record : prints) {
      const std::uint64_t distance = record.frame > target ? record.frame - target : target - record.frame;
      if (distance < best_distance) {
        best_distance = distance;
        best = &record;
      }
    }
    frames.push_back(best->frame);
  }
  return frames;
}

// The glimpses of the listed frames that have one, in list order.
std::vector<std::string> collect_glimpses(std::span<const std::uint64_t> frames,
                                          const std::map<std::uint64_t, std::string>& glimpses);

// For each fraction f the element at floor(n * f) (the measurement passes at
// least 30 sorted values and fractions below 1); positions outside the list are
// clamped to its ends, and an empty list gives no picks.
std::vector<double> collect_quantile_picks(std::span<const double> sorted_values, std::span<const double> fractions);

// Independent copies of each record's print, in record order.
template <class PrintRecord>
std::vector<std::vector<float>> copy_print_vectors(std::span<const PrintRecord> records) {
  std::vector<std::vector<float>> copies;
  copies.reserve(records.size());
  for (const PrintRecord& record : records) copies.emplace_back(record.print.begin(), record.print.end());
  return copies;
}

// Asks `picture_path_for_row` (the open tour's scene picture lookup) for each
// chosen photo's row; the first failure's message ends the collection.
template <class ChosenPhoto, class Lookup>
std::expected<std::vector<std::string>, std::string> collect_scene_picture_paths(std::string_view tour_id,
                                                                                 std::span<const ChosenPhoto> photos,
                                                                                 Lookup&& picture_path_for_row) {
  std::vector<std::string> paths;
  paths.reserve(photos.size());
  for (const ChosenPhoto& photo : photos) {
    std::expected<std::string, std::string> path = picture_path_for_row(tour_id, photo.row);
    if (!path) return std::unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }
  return paths;
}

// A copy of every key of the open-tour registry; the caller holds its mutex.
template <class Registry>
std::vector<std::string> collect_known_tour_ids(const Registry& registry) {
  std::vector<std::string> ids;
  ids.reserve(registry.size());
  for (const auto& entry : registry) ids.push_back(entry.first);
  return ids;
}

inline constexpr std::size_t kSceneUploadPieceSize = 262144;

// Consecutive copies of `piece_size` bytes, the last holding the rest; an empty
// text gives none. A piece size of 0 gives none as well (no endless loop).
std::vector<std::string> split_into_chunks(std::string_view bytes, std::size_t piece_size);

}  // namespace lumivora::model_helpers
