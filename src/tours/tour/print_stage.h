#pragma once
// The visual prints and glimpses of the scan's candidate frames, made on a
// thread of the scan's own in the order the frames are handed over.
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tour/scan_frame.h"
#include "tour/stage_thread.h"
#include "tour_motion/tour_analysis.h"

namespace lumivora::tour {

class PrintStage {
 public:
  PrintStage();

  // Waits while the stage is behind.
  void add(SharedFrame frame);
  // What is made so far, for provisional picks and their glimpses.
  std::vector<tour_motion::SceneCandidate> candidates_so_far() const;
  std::vector<std::string> glimpses_of(std::span<const std::uint64_t> rows) const;
  // Every frame handed over, printed.
  std::vector<tour_motion::SceneCandidate> finish();

 private:
  static constexpr std::size_t kFramesAhead = 2;

  void print(const ScanFrame& frame);

  mutable std::mutex lock_;
  std::vector<tour_motion::SceneCandidate> candidates_;
  std::map<std::uint64_t, std::string> glimpses_;
  StageThread<SharedFrame> thread_;  // last: a frame in flight ends before the rest goes
};

}  // namespace lumivora::tour
