#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

// The scan's glimpses of the frames nearest to its picks. Records of the
// tour layer are taken by their fields (`frame`) so the helpers stay
// independent of the records' other contents.
namespace lumivora::tour {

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

}  // namespace lumivora::tour
