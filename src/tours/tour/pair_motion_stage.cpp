/*
 * Each pair handed to add() is measured on the stage's thread: first the flow between the two
 * small pictures, then the camera motion estimated from that flow over the grid. Motions gather in
 * measured_ under lock_, where motions_so_far() copies them. A pair that fails is counted and
 * leaves no motion, and the pairs after it are still measured.
 */
#include "tour/pair_motion_stage.h"

#include <array>

#include "frame_motion/frame_motion.h"
#include "tour/scan_diagnostics.h"
#include "video/native_video.h"

namespace lumivora::tour {

namespace {
constexpr const char* kCantCompare = "The frames can't be compared.";
}

// The grid is a view, so its samples must outlive the stage; flow_ holds two floats for each small
// pixel.
PairMotionStage::PairMotionStage(std::span<const tour_motion::FlowSample> grid)
    : grid_(grid), flow_(std::size_t{kSmallW} * kSmallH * 2), thread_(kPairsAhead, [this](Pair& p) { measure(p); }) {}

void PairMotionStage::add(SharedFrame older, SharedFrame newer) { thread_.push({std::move(older), std::move(newer)}); }

std::vector<tour_motion::FrameMotion> PairMotionStage::motions_so_far() const {
  std::lock_guard hold(lock_);
  return measured_.motions;
}

PairMotionStage::Measured PairMotionStage::finish() {
  thread_.finish();
  // Locked only after the thread has finished, since measure() needs this lock to store its last
  // motions.
  std::lock_guard hold(lock_);
  return std::move(measured_);
}

void PairMotionStage::measure(const Pair& pair) {
  const std::size_t bytes = std::size_t{kSmallW} * kSmallH * 4;
  if (pair.older->small_picture.size() < bytes || pair.newer->small_picture.size() < bytes) {
    failed(kCantCompare);
    return;
  }
  std::array<char, 512> error{};
  if (native_motion_flow(pair.older->small_picture.data(), pair.newer->small_picture.data(), kSmallW, kSmallH,
                         flow_.data(), error.data(), error.size()) != 1) {
    failed(video::native_error_text(error, kCantCompare));
    return;
  }
  auto motion = tour_motion::estimate_frame_motion(grid_, flow_, pair.older->small_luma, pair.older->time,
                                                   pair.newer->time, pair.newer->row);
  std::lock_guard hold(lock_);
  measured_.motions.push_back(std::move(motion));
}

void PairMotionStage::failed(const std::string& failure) {
  std::lock_guard hold(lock_);
  // Only the step from 0 to 1 writes a line; later failures just raise the count.
  if (measured_.failed_pairs++ == 0) write_scan_diagnostic("tour_flow_failed", failure);
}

}  // namespace lumivora::tour
