#pragma once
// A frame as the scan's later stages take it: its small picture and luma, made
// once and shared read-only by the motion and print stages.
#include <cstdint>
#include <memory>
#include <vector>

#include "tour_motion/spherical_flow.h"

namespace lumivora::tour {

inline constexpr std::uint32_t kSmallW = tour_motion::kSmallWidth, kSmallH = tour_motion::kSmallHeight;

struct ScanFrame {
  std::vector<std::uint8_t> small_picture;  // B, G, R, 255
  std::vector<float> small_luma;
  double time = 0;
  std::uint64_t row = 0;
};
using SharedFrame = std::shared_ptr<const ScanFrame>;

}  // namespace lumivora::tour
