/*
 * Each frame handed to add() is turned, on the stage's thread, into a visual print for choosing
 * scenes and a small JPEG glimpse for showing them. Both are made without the lock, which is held
 * only to store them, so the calls that read results so far don't wait for the model. A frame
 * whose print fails leaves neither.
 */
#include "tour/print_stage.h"

#include "insta360_photo/panorama_jpeg.h"
#include "platform/text_encoding.h"
#include "row_workers/frame_steps.h"
#include "tour/scan_diagnostics.h"
#include "tour/scan_glimpses.h"
#include "tour_print/visual_prints.h"

namespace lumivora::tour {

namespace {

constexpr std::uint32_t kGlimpseW = 240, kGlimpseH = 120;

// The answer is a data URL holding the whole JPEG, so it can be shown without a file; empty when
// encoding fails.
std::optional<std::string> glimpse_of(std::span<const std::uint8_t> small_picture) {
  const auto glimpse = row_workers::resample_rgba_rows(small_picture, kSmallW, kSmallH, false, kGlimpseW, kGlimpseH);
  auto jpeg = panorama_jpeg::encode_rgb_jpeg(glimpse.pixels, kGlimpseW, kGlimpseH, 70);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + platform::base64_standard(*jpeg);
}

}  // namespace

PrintStage::PrintStage() : thread_(kFramesAhead, [this](SharedFrame& frame) { print(*frame); }) {}

void PrintStage::add(SharedFrame frame) { thread_.push(std::move(frame)); }

std::vector<tour_motion::SceneCandidate> PrintStage::candidates_so_far() const {
  std::lock_guard hold(lock_);
  return candidates_;
}

std::vector<std::string> PrintStage::glimpses_of(std::span<const std::uint64_t> rows) const {
  std::lock_guard hold(lock_);
  return collect_glimpses(rows, glimpses_);
}

std::vector<tour_motion::SceneCandidate> PrintStage::finish() {
  thread_.finish();
  std::lock_guard hold(lock_);
  // Only the candidates are moved out; glimpses_of() still answers after this.
  return std::move(candidates_);
}

void PrintStage::print(const ScanFrame& frame) {
  const auto model_picture = row_workers::resample_rgba_rows(frame.small_picture, kSmallW, kSmallH, false,
                                                             tour_print::kModelSide, tour_print::kModelSide);
  auto made = tour_print::compute_visual_print(model_picture.pixels);
  if (!made) {
    // An engine that fails shows in the first frames; a failure after prints worked is not logged.
    std::lock_guard hold(lock_);
    // With no candidate yet, a failure at row 49 is logged and one at row 50 is not.
    if (frame.row <= 49 && candidates_.empty()) write_scan_diagnostic("tour_print_failed", made.error().message());
    return;
  }
  auto glimpse = glimpse_of(frame.small_picture);
  std::lock_guard hold(lock_);
  // Stored under the same lock as the glimpse, so whoever sees the candidate also finds its
  // glimpse if one was made.
  candidates_.push_back({std::move(*made), frame.row});
  if (glimpse) glimpses_[frame.row] = std::move(*glimpse);
}

}  // namespace lumivora::tour
