#pragma once
// The table of "lumivora-color.so", the library that holds the engine's lcms2
// code (color_lcms.cpp); color.cpp opens it on the first colour question, so
// a start that converts no colour never maps lcms2.
#include <cstdint>

#include "program_module/program_module.h"

#include "photo_engine/color.h"

namespace lumivora::photo_engine {

inline constexpr program_module::ModuleSpec kColorModule{"lumivora-color.so", "lumivora_color_module",
                                                         "colour library"};

// How a transform's rows are laid out beside plain RGBA.
enum class TransformRows : std::uint8_t { Rgba, GrayToRgb, CmykToRgba };

struct ColorModule {
  std::uint32_t version;
  // The built-in sRGB profile, serialised; empty when it cannot be made.
  IccProfile (*srgb_profile)() noexcept;
  ProfileSpace (*profile_space)(const IccProfile& profile) noexcept;
  // A transform into sRGB, or null when the profile cannot be opened or does
  // not fit the input; `rows` says how its rows are laid out.
  void* (*to_srgb)(const IccProfile& profile, ColorConverter::Input input, TransformRows* rows) noexcept;
  // From sRGB RGBA into an RGB profile, or null.
  void* (*from_srgb)(const IccProfile& profile) noexcept;
  void (*transform)(void* transform, const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) noexcept;
  void (*release)(void* transform) noexcept;
};

}  // namespace lumivora::photo_engine
