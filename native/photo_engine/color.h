// Colour management (lcms2, in a run-time library): sources are converted to
// sRGB on decode and back into their own RGB profile on encode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "photo_engine/engine_image.h"

namespace lumivora::photo_engine {

// lcms2's built-in sRGB profile, serialised once per process.
const IccProfile& srgb_profile();

enum class ProfileSpace { Rgb, Gray, Cmyk, Other, Invalid };
ProfileSpace profile_space(const IccProfile& profile);

bool profiles_equal(const IccProfile* a, const IccProfile* b);

// Converts pixel rows from a source profile to sRGB RGBA.
class ColorConverter {
 public:
  enum class Input { Rgba, Cmyk, InvertedCmyk };
  // Nothing when the profile cannot be opened or does not match the input.
  static std::optional<ColorConverter> to_srgb(const IccProfile& profile, Input input);
  // From sRGB into an RGB profile (for encoding).
  static std::optional<ColorConverter> from_srgb(const IccProfile& profile);

  ColorConverter(ColorConverter&&) noexcept;
  ColorConverter& operator=(ColorConverter&&) noexcept;
  ~ColorConverter();

  // in and out may be the same row for RGBA input. Alpha is kept; CMYK rows
  // come out opaque.
  void convert(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels) const;

 private:
  struct State;
  explicit ColorConverter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A CMYK row without a profile, by the plain complement formula.
void naive_cmyk_to_rgba(const std::uint8_t* in, std::uint8_t* out, std::uint32_t pixels, bool inverted);

}  // namespace lumivora::photo_engine
