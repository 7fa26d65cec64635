// Auto: analyses an equirectangular proxy into proposed adjustments, stored as
// a versioned JSON recipe, and reads recipes back for every render.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "photo_engine/photo_engine.h"

namespace lumivora::photo_engine {

inline constexpr std::string_view kAutoEngineVersion = "wic-direct2d-auto-v1";
inline constexpr std::string_view kAutoFilterName = "LumivoraWindowsAuto";
inline constexpr std::string_view kAutoSampling = "cylindrical-equal-area-v1";

// Measures the RGBA proxy (rows spanning latitude +90 to -90 degrees, each
// pixel weighted by the cosine of its latitude, transparent pixels skipped)
// and writes the recipe: compact JSON, keys in byte order, numbers rounded to
// six decimals.
std::expected<std::string, std::string> windows_auto_analyze(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                             std::uint32_t height, std::uint32_t analysis_edge);

// The tone values of a recipe written by this engine version.
std::expected<PhotoEditAdjustments, std::string> parse_windows_auto_recipe(std::string_view recipe);

// Auto (zero without a recipe) plus manual, each clamped to its engine range
// in the tone table.
std::expected<PhotoEditAdjustments, std::string> engine_adjustments(const std::optional<std::string>& recipe,
                                                                    const PhotoEditAdjustments& manual);

}  // namespace lumivora::photo_engine
