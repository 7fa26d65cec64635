#pragma once
// Visual prints: a 384-value description of what a frame shows, from the
// frame-description model run by the inference runtime of the "tour-print"
// folder. Two frames of one place give prints close together.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/failure.h"
#include "tour_motion/tour_analysis.h"

namespace lumivora::tour_print {

inline constexpr std::uint32_t kModelSide = 224;
inline constexpr std::size_t kPrintLength = 384;
inline constexpr std::string_view kUnexpectedOutput = "The frame's description came in an unexpected form.";

class PrintEngine;

// Checks every file of `manifest` in `dir`, loads the runtime's checked
// dependencies and then the runtime from their checked copies, and opens the
// model from its checked copy.
Outcome<std::shared_ptr<PrintEngine>> open_print_engine(const std::filesystem::path& dir, std::string_view manifest);

// The digests fixed when this program was built.
std::string_view built_in_tour_print_manifest();

// The process-wide engine: opened once from the folder beside the executable;
// its outcome, a failure too, stays for the rest of the process.
const Outcome<std::shared_ptr<PrintEngine>>& tour_print_engine_init();

// `rgb`: 224 x 224 R, G, B bytes, rows from the top. One print at a time per engine.
Outcome<std::vector<float>> compute_visual_print(PrintEngine& engine, std::span<const std::uint8_t> rgb);
Outcome<std::vector<float>> compute_visual_print(std::span<const std::uint8_t> rgb);

std::vector<float> normalize_print(std::span<const float> values);
// Each print becomes the normalised sum of the unsmoothed prints of its
// neighbours within two candidates that have the same length.
void smooth_prints(std::vector<tour_motion::SceneCandidate>& candidates);
// Euclidean distance over the common length, in double precision.
double print_distance(std::span<const float> a, std::span<const float> b);

}  // namespace lumivora::tour_print
