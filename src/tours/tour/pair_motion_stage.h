#pragma once
// The camera's motion between frame pairs, measured on a thread of the scan's
// own. Each pair's flow starts from the field the pair before left, so the
// pairs are one chain, run through in the order they are handed over.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "tour/scan_frame.h"
#include "tour/stage_thread.h"
#include "tour_motion/spherical_flow.h"

namespace lumivora::tour {

class PairMotionStage {
 public:
  struct Measured {
    std::vector<tour_motion::FrameMotion> motions;
    std::uint64_t failed_pairs = 0;
  };

  explicit PairMotionStage(std::span<const tour_motion::FlowSample> grid);

  // The newer frame's row names the pair; waits while the stage is behind.
  void add(SharedFrame older, SharedFrame newer);
  // What is measured so far, for provisional picks.
  std::vector<tour_motion::FrameMotion> motions_so_far() const;
  // Every pair handed over, measured.
  Measured finish();

 private:
  // The few pairs the scan may run ahead of the flow, so that neither waits on
  // the other's slower moments.
  static constexpr std::size_t kPairsAhead = 3;
  struct Pair {
    SharedFrame older, newer;
  };

  void measure(const Pair& pair);
  void failed(const std::string& failure);

  std::span<const tour_motion::FlowSample> grid_;
  std::vector<float> flow_;  // the chain's field, only the stage's thread touches it
  mutable std::mutex lock_;
  Measured measured_;
  StageThread<Pair> thread_;  // last: a pair in flight ends before the rest goes
};

}  // namespace lumivora::tour
