// The tone and colour adjustments: coefficients computed in double and
// rounded to float, pixel arithmetic in float, on sRGB-encoded values.
#pragma once

#include <cstdint>
#include <span>

#include "photo_engine/photo_engine.h"

namespace lumivora::photo_engine {

struct AdjustmentCoefficients {
  float brilliance = 0;   // B = brilliance / 100
  float exposure = 0;     // E = exposure (EV)
  float highlights = 0;   // H = highlights / 100
  float shadows = 0;      // S = shadows / 100
  float brightness = 0;   // T = brightness / 200
  float contrast = 1;     // K = contrast / 100 + 1
  float black_point = 0;  // P = blackPoint / 100 * 0.18
  float definition = 0;   // D = definition / 100
  float saturation = 1;   // A = saturation / 100 + 1
  float vibrance = 0;     // V = vibrance / 100
  float warmth = 0;       // W = warmth / 100
  float tint = 0;         // N = tint / 100
};

AdjustmentCoefficients make_coefficients(const PhotoEditAdjustments& adjustments);

// All exactly neutral.
bool is_neutral(const PhotoEditAdjustments& adjustments);

// All finite; exposure in -4..4; blackPoint and definition in 0..100.
bool validate_engine_adjustments(const PhotoEditAdjustments& adjustments);

// The longer side / 2048, halves away from zero, clamped to 1..8.
std::uint32_t definition_radius(std::uint32_t width, std::uint32_t height);

struct PixelRgb {
  float r = 0, g = 0, b = 0;
};

// Per-pixel values that do not change within one render.
struct RenderConstants {
  AdjustmentCoefficients c;
  float gain = 1;           // 2^E
  float red_factor = 1;     // 1 + 0.12 W + 0.045 N
  float green_factor = 1;   // 1 - 0.09 N
  float blue_factor = 1;    // 1 - 0.12 W + 0.045 N
  float black_divisor = 1;  // max(0.01, 1 - P)
};
RenderConstants make_render_constants(const AdjustmentCoefficients& coefficients);

// The luminance the tone, saturation and definition steps use:
// 0.2126 r + 0.7152 g + 0.0722 b, added in that order.
float luminance(float r, float g, float b);

// Steps 1 to 9 for channels already scaled to 0..1; the result is clamped.
PixelRgb adjust_pixel(PixelRgb in, float source_luma, float blurred_luma, const RenderConstants& k);

// Channel byte of a clamped value: 255 x value, halves away from zero.
std::uint8_t quantize_channel(float value);

// The local luminance average of the definition step at column x of a row
// of luminance: the pixel and, for k = 1..radius, the samples k columns left
// and right (wrapping around the width) and in up[k] and down[k], the rows k
// above and below (clamped to the image), added in that order.
float local_luminance_average(const float* row, const float* const* up, const float* const* down, std::uint32_t width,
                              std::uint32_t x, std::uint32_t radius);

// How many pixels the CPU path adjusts at once: the widest registers the
// machine has (16 with AVX-512), or 8 on every machine. The bytes are the same.
enum class RowLanes { widest, eight };

// The CPU path over an RGBA image in place; alpha is never written. Rows are
// split over `threads` workers (0: every hardware thread); the bytes are the
// same for every thread count.
void apply_adjustments_cpu(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                           const PhotoEditAdjustments& adjustments, unsigned threads = 0,
                           RowLanes lanes = RowLanes::widest);

// Backend 0 (automatic) and 3 (CPU) run the CPU path and return true; this
// build has no GPU, so 1 and 2 return false, as does any other value, and
// leave the image untouched.
bool apply_photo_adjustments(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                             const PhotoEditAdjustments& adjustments, std::int32_t backend);

}  // namespace lumivora::photo_engine
