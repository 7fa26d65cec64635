#include "photo_engine/adjustments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "photo_engine/row_parallel.h"

namespace lumivora::photo_engine {

namespace {

constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

float luma(float r, float g, float b) { return kLumaR * r + kLumaG * g + kLumaB * b; }

float clamp_unit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// byte / 255 in float, the same value every time a byte is read.
const std::array<float, 256>& unit_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  return table;
}

std::vector<float> luma_plane(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                              unsigned threads) {
  std::vector<float> plane(std::size_t{width} * height);
  const auto& unit = unit_table();
  for_each_row_block(height, threads, [&](std::uint32_t first, std::uint32_t end) {
    for (std::size_t i = std::size_t{first} * width; i < std::size_t{end} * width; ++i) {
      const std::uint8_t* p = rgba.data() + i * 4;
      plane[i] = luma(unit[p[0]], unit[p[1]], unit[p[2]]);
    }
  });
  return plane;
}

}  // namespace

AdjustmentCoefficients make_coefficients(const PhotoEditAdjustments& a) {
  AdjustmentCoefficients c;
  c.brilliance = static_cast<float>(a.brilliance / 100.0);
  c.exposure = static_cast<float>(a.exposure);
  c.highlights = static_cast<float>(a.highlights / 100.0);
  c.shadows = static_cast<float>(a.shadows / 100.0);
  c.brightness = static_cast<float>(a.brightness / 200.0);
  c.contrast = static_cast<float>(a.contrast / 100.0 + 1.0);
  c.black_point = static_cast<float>(a.blackPoint / 100.0 * 0.18);
  c.definition = static_cast<float>(a.definition / 100.0);
  c.saturation = static_cast<float>(a.saturation / 100.0 + 1.0);
  c.vibrance = static_cast<float>(a.vibrance / 100.0);
  c.warmth = static_cast<float>(a.warmth / 100.0);
  c.tint = static_cast<float>(a.tint / 100.0);
  return c;
}

bool validate_engine_adjustments(const PhotoEditAdjustments& a) {
  const double values[] = {a.brilliance, a.exposure,   a.highlights, a.shadows,  a.brightness, a.contrast,
                           a.blackPoint, a.saturation, a.vibrance,   a.warmth,   a.tint,       a.definition};
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return a.exposure >= -4.0 && a.exposure <= 4.0 && a.blackPoint >= 0.0 && a.blackPoint <= 100.0 &&
         a.definition >= 0.0 && a.definition <= 100.0;
}

std::uint32_t definition_radius(std::uint32_t width, std::uint32_t height) {
  const double longer = std::max(width, height);
  const double rounded = std::round(longer / 2048.0);
  return static_cast<std::uint32_t>(std::clamp(rounded, 1.0, 8.0));
}

RenderConstants make_render_constants(const AdjustmentCoefficients& c) {
  RenderConstants k;
  k.c = c;
  k.gain = std::exp2(c.exposure);
  k.red_factor = 1.0f + 0.12f * c.warmth + 0.045f * c.tint;
  k.green_factor = 1.0f - 0.09f * c.tint;
  k.blue_factor = 1.0f - 0.12f * c.warmth + 0.045f * c.tint;
  k.black_divisor = std::max(0.01f, 1.0f - c.black_point);
  return k;
}

PixelRgb adjust_pixel(PixelRgb p, float source_luma, float blurred_luma, const RenderConstants& k) {
  const AdjustmentCoefficients& c = k.c;
  // 1. Exposure.
  float r = p.r * k.gain, g = p.g * k.gain, b = p.b * k.gain;
  // 2. Tone: a tent at mid-grey for brilliance, squares for shadows and highlights.
  const float y = clamp_unit(luma(r, g, b));
  const float m = std::max(0.0f, 1.0f - std::fabs(2.0f * y - 1.0f));
  const float dark = (1.0f - y) * (1.0f - y);
  const float delta = c.brilliance * 0.18f * m + c.shadows * 0.34f * dark + c.highlights * 0.30f * (y * y) + c.brightness;
  r = r + delta; g = g + delta; b = b + delta;
  // 3. Contrast about mid-grey.
  r = (r - 0.5f) * c.contrast + 0.5f;
  g = (g - 0.5f) * c.contrast + 0.5f;
  b = (b - 0.5f) * c.contrast + 0.5f;
  // 4. Black point.
  r = (r - c.black_point) / k.black_divisor;
  g = (g - c.black_point) / k.black_divisor;
  b = (b - c.black_point) / k.black_divisor;
  // 5. Saturation about the luminance of step 4.
  const float y2 = luma(r, g, b);
  r = y2 + (r - y2) * c.saturation;
  g = y2 + (g - y2) * c.saturation;
  b = y2 + (b - y2) * c.saturation;
  // 6. Vibrance: strongest on dull colours, about the same luminance.
  const float chroma = clamp_unit(std::max({r, g, b}) - std::min({r, g, b}));
  const float vibrance = 1.0f + c.vibrance * (1.0f - chroma);
  r = y2 + (r - y2) * vibrance;
  g = y2 + (g - y2) * vibrance;
  b = y2 + (b - y2) * vibrance;
  // 7. Warmth and tint.
  r = r * k.red_factor;
  g = g * k.green_factor;
  b = b * k.blue_factor;
  // 8. Definition: local contrast against the luminance average.
  const float detail = (source_luma - blurred_luma) * c.definition * 1.35f;
  r = r + detail; g = g + detail; b = b + detail;
  // 9. Clamp.
  return {clamp_unit(r), clamp_unit(g), clamp_unit(b)};
}

std::uint8_t quantize_channel(float value) {
  const float scaled = 255.0f * value;
  const auto whole = static_cast<int>(scaled);  // scaled is in 0..255
  return static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

float local_luminance_average(const float* luma_plane, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                              std::uint32_t y, std::uint32_t radius) {
  const float* row = luma_plane + std::size_t{y} * width;
  float sum = row[x];
  for (std::uint32_t k = 1; k <= radius; ++k) {
    const std::uint32_t left = (x + width - (k % width)) % width;
    const std::uint32_t right = (x + k) % width;
    const std::uint32_t up = y >= k ? y - k : 0;
    const std::uint32_t down = std::min(y + k, height - 1);
    sum += row[left];
    sum += row[right];
    sum += luma_plane[std::size_t{up} * width + x];
    sum += luma_plane[std::size_t{down} * width + x];
  }
  return sum / static_cast<float>(4 * radius + 1);
}

void apply_adjustments_cpu(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                           const PhotoEditAdjustments& adjustments, unsigned threads) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return;
  threads = resolve_thread_count(threads);
  const RenderConstants k = make_render_constants(make_coefficients(adjustments));
  const std::uint32_t radius = definition_radius(width, height);
  // Definition reads the luminance of unadjusted neighbours; with D = 0 its
  // term is zero and the neighbours are never needed.
  const bool needs_neighbours = k.c.definition != 0.0f;
  const std::vector<float> plane = needs_neighbours ? luma_plane(rgba, width, height, threads) : std::vector<float>{};
  const auto& unit = unit_table();
  for_each_row_block(height, threads, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      std::uint8_t* p = rgba.data() + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; ++x, p += 4) {
        const PixelRgb in{unit[p[0]], unit[p[1]], unit[p[2]]};
        float source = 0.0f, blurred = 0.0f;
        if (needs_neighbours) {
          source = plane[std::size_t{y} * width + x];
          blurred = local_luminance_average(plane.data(), width, height, x, y, radius);
        }
        const PixelRgb out = adjust_pixel(in, source, blurred, k);
        p[0] = quantize_channel(out.r);
        p[1] = quantize_channel(out.g);
        p[2] = quantize_channel(out.b);
      }
    }
  });
}

bool apply_photo_adjustments(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                             const PhotoEditAdjustments& adjustments, std::int32_t backend) {
  switch (backend) {
    case PHOTO_ADJUST_BACKEND_AUTOMATIC:
    case PHOTO_ADJUST_BACKEND_CPU:
      apply_adjustments_cpu(rgba, width, height, adjustments);
      return true;
    default:
      return false;
  }
}

}  // namespace lumivora::photo_engine
