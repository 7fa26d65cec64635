/*
 * List-building helpers whose results are copies, independent of the inputs' lifetime. Empty input
 * gives an empty list, not an error.
 */
#include "model_helpers/tour_collections.h"

namespace lumivora::model_helpers {

std::vector<std::string> collect_glimpses(std::span<const std::uint64_t> frames,
                                          const std::map<std::uint64_t, std::string>& glimpses) {
  std::vector<std::string> found;
  for (std::uint64_t frame : frames) {
    // Frames without a glimpse are skipped, so positions in the result need not match those in
    // `frames`; a frame listed twice gives its glimpse twice.
    if (auto it = glimpses.find(frame); it != glimpses.end()) found.push_back(it->second);
  }
  return found;
}

std::vector<double> collect_quantile_picks(std::span<const double> sorted_values, std::span<const double> fractions) {
  std::vector<double> picks;
  picks.reserve(fractions.size());
  if (sorted_values.empty()) return picks;
  const double n = static_cast<double>(sorted_values.size());
  for (double f : fractions) {
    // A fraction outside 0..1 must not read past the list: clamp to its ends.
    const double position = n * f;
    // The cast truncates: 30 values at 0.25 give 7.5, so index 7. A negative or NaN position
    // becomes 0 before the cast.
    std::size_t index = position > 0 ? static_cast<std::size_t>(position) : 0;
    if (index >= sorted_values.size()) index = sorted_values.size() - 1;
    picks.push_back(sorted_values[index]);
  }
  return picks;
}

std::vector<std::string> split_into_chunks(std::string_view bytes, std::size_t piece_size) {
  std::vector<std::string> pieces;
  if (piece_size == 0) return pieces;
  for (std::size_t start = 0; start < bytes.size(); start += piece_size) {
    // substr shortens the last piece: 10 bytes by 4 give 4, 4 and 2.
    pieces.emplace_back(bytes.substr(start, piece_size));
  }
  return pieces;
}

}  // namespace lumivora::model_helpers
