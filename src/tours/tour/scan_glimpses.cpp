/*
 * Looks up each listed frame and copies its glimpse; frames without one are skipped, so the answer
 * can be shorter than the list.
 */
#include "tour/scan_glimpses.h"

namespace lumivora::tour {

std::vector<std::string> collect_glimpses(std::span<const std::uint64_t> frames,
                                          const std::map<std::uint64_t, std::string>& glimpses) {
  std::vector<std::string> found;
  for (std::uint64_t frame : frames) {
    if (auto it = glimpses.find(frame); it != glimpses.end()) found.push_back(it->second);
  }
  return found;
}

}  // namespace lumivora::tour
