#include "photo_engine/adjustments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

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

void luma_row(const std::uint8_t* rgba, std::uint32_t width, float* out) {
  const auto& unit = unit_table();
  for (std::uint32_t x = 0; x < width; ++x, rgba += 4) out[x] = luma(unit[rgba[0]], unit[rgba[1]], unit[rgba[2]]);
}

// Luminance rows of the unadjusted source that one block of rows reads. Rows
// of neighbouring blocks (the halo) are measured before any block writes;
// the block's own rows are measured just before they are needed and kept in
// a ring of 2R + 1 rows, so no pixel is read after it was adjusted.
class LumaWindow {
 public:
  LumaWindow(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, RowBlock block,
             std::uint32_t radius)
      : rgba_(rgba), width_(width), height_(height), block_(block), radius_(radius) {
    halo_first_ = block.first >= radius ? block.first - radius : 0;
    halo_end_ = std::min(height, block.end + radius);
    const std::uint32_t halo_rows = (block.first - halo_first_) + (halo_end_ - block.end);
    halo_.resize(std::size_t{halo_rows} * width);
    std::uint32_t slot = 0;
    for (std::uint32_t y = halo_first_; y < halo_end_; ++y) {
      if (y >= block.first && y < block.end) continue;
      luma_row(row_pixels(y), width, halo_.data() + std::size_t{slot++} * width);
    }
  }

  // Before row y is written: its window rows y - R .. y + R are measured.
  void prepare(std::uint32_t y) {
    if (ring_.empty()) ring_.resize(std::size_t{2 * radius_ + 1} * width_);  // only while the block runs
    const std::uint32_t last = std::min(std::min(y + radius_, height_ - 1), block_.end - 1);
    while (next_measured_ <= last) {
      luma_row(row_pixels(next_measured_), width_, ring_row(next_measured_));
      ++next_measured_;
    }
  }

  const float* row(std::uint32_t y) const {
    if (y >= block_.first && y < block_.end) return ring_row(y);
    const std::uint32_t slot = y < block_.first ? y - halo_first_ : (block_.first - halo_first_) + (y - block_.end);
    return halo_.data() + std::size_t{slot} * width_;
  }

 private:
  const std::uint8_t* row_pixels(std::uint32_t y) const { return rgba_.data() + std::size_t{y} * width_ * 4; }
  float* ring_row(std::uint32_t y) const {
    return const_cast<float*>(ring_.data()) + std::size_t{y % (2 * radius_ + 1)} * width_;
  }

  std::span<const std::uint8_t> rgba_;
  std::uint32_t width_, height_;
  RowBlock block_;
  std::uint32_t radius_;
  std::vector<float> ring_, halo_;
  std::uint32_t halo_first_ = 0, halo_end_ = 0;
  std::uint32_t next_measured_ = block_.first;
};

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

bool is_neutral(const PhotoEditAdjustments& a) {
  const double values[] = {a.brilliance, a.exposure,   a.highlights, a.shadows,  a.brightness, a.contrast,
                           a.blackPoint, a.saturation, a.vibrance,   a.warmth,   a.tint,       a.definition};
  return std::all_of(std::begin(values), std::end(values), [](double v) { return v == 0.0; });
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

namespace {

[[gnu::always_inline]] inline PixelRgb adjust_pixel_inline(PixelRgb p, float source_luma, float blurred_luma,
                                                           const RenderConstants& k) {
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
  const float chroma = clamp_unit(std::max(std::max(r, g), b) - std::min(std::min(r, g), b));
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

}  // namespace

float luminance(float r, float g, float b) { return luma(r, g, b); }

PixelRgb adjust_pixel(PixelRgb p, float source_luma, float blurred_luma, const RenderConstants& k) {
  return adjust_pixel_inline(p, source_luma, blurred_luma, k);
}

namespace {
[[gnu::always_inline]] inline std::uint8_t quantize_inline(float value) {
  const float scaled = 255.0f * value;
  const auto whole = static_cast<int>(scaled);  // scaled is in 0..255
  return static_cast<std::uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}
}  // namespace

std::uint8_t quantize_channel(float value) { return quantize_inline(value); }

[[gnu::hot]] float local_luminance_average(const float* row, const float* const* up, const float* const* down, std::uint32_t width,
                              std::uint32_t x, std::uint32_t radius) {
  float sum = row[x];
  for (std::uint32_t k = 1; k <= radius; ++k) {
    // Away from the edges the wrapped columns are plain offsets; skip the divisions.
    const std::uint32_t left = x >= k ? x - k : (x + width - (k % width)) % width;
    const std::uint32_t right = x + k < width ? x + k : (x + k) % width;
    sum += row[left];
    sum += row[right];
    sum += up[k][x];
    sum += down[k][x];
  }
  return sum / static_cast<float>(4 * radius + 1);
}

namespace {

// The pixel pass runs step by step over chunks of a row held in plain float
// arrays, so every step is a simple loop the compiler vectorises; each pixel
// still goes through the same IEEE operations in the same order, so the
// bytes equal those of adjust_pixel one pixel at a time.
constexpr std::uint32_t kChunk = 512;

// Steps whose coefficients leave every value exactly as it is (x * 1,
// x + 0, (x - 0) / 1) are skipped. Contrast at 1 and saturation at 1 still
// run without their multiply: (x - 0.5) + 0.5 and y + (x - y) round.
struct ActiveSteps {
  bool exposure, tone, contrast_scale, black_point, saturation_scale, vibrance, colour, definition;
};

ActiveSteps active_steps(const RenderConstants& k) {
  const AdjustmentCoefficients& c = k.c;
  return {k.gain != 1.0f,
          c.brilliance != 0.0f || c.shadows != 0.0f || c.highlights != 0.0f || c.brightness != 0.0f,
          c.contrast != 1.0f,
          c.black_point != 0.0f || k.black_divisor != 1.0f,
          c.saturation != 1.0f,
          c.vibrance != 0.0f,
          k.red_factor != 1.0f || k.green_factor != 1.0f || k.blue_factor != 1.0f,
          c.definition != 0.0f};
}

struct alignas(64) ChunkScratch {
  float r[kChunk], g[kChunk], b[kChunk], y[kChunk], sum[kChunk];
};

// The definition average of columns x0 .. x0 + n of a row: columns whose
// neighbours do not wrap as whole-array loops (each sum taken in the
// formula's order), the rest through local_luminance_average.
[[gnu::always_inline]] inline void blur_chunk(const float* row, const float* const* up, const float* const* down, std::uint32_t width,
                std::uint32_t radius, std::uint32_t x0, std::uint32_t n, float* __restrict out) {
  const std::uint32_t inner_first = std::max(x0, radius);
  const std::uint32_t inner_end = width > radius ? std::min(x0 + n, width - radius) : 0;
  if (inner_first >= inner_end) {
    for (std::uint32_t i = 0; i < n; ++i) out[i] = local_luminance_average(row, up, down, width, x0 + i, radius);
    return;
  }
  for (std::uint32_t x = x0; x < inner_first; ++x) out[x - x0] = local_luminance_average(row, up, down, width, x, radius);
  float* __restrict acc = out + (inner_first - x0);
  const std::uint32_t count = inner_end - inner_first;
  const float* centre = row + inner_first;
  for (std::uint32_t i = 0; i < count; ++i) acc[i] = centre[i];
  for (std::uint32_t k = 1; k <= radius; ++k) {
    const float* left = centre - k;
    const float* right = centre + k;
    const float* above = up[k] + inner_first;
    const float* below = down[k] + inner_first;
    for (std::uint32_t i = 0; i < count; ++i) {
      float v = acc[i];
      v += left[i];
      v += right[i];
      v += above[i];
      v += below[i];
      acc[i] = v;
    }
  }
  const float samples = static_cast<float>(4 * radius + 1);
  for (std::uint32_t i = 0; i < count; ++i) acc[i] = acc[i] / samples;
  for (std::uint32_t x = inner_end; x < x0 + n; ++x) out[x - x0] = local_luminance_average(row, up, down, width, x, radius);
}

// Definition's inputs for one row: the row's source luminance and its
// neighbours (nullptr when the step is off).
struct DefinitionRows {
  const float* row = nullptr;
  const float* const* up = nullptr;
  const float* const* down = nullptr;
  std::uint32_t width = 0, radius = 0;
};

// RGBA bytes into channel values byte / 255: the same value as the byte
// table (one exact conversion, one division), four pixels at a time where
// the machine has vectors.
[[gnu::always_inline]] inline void load_channels(const std::uint8_t* p, std::uint32_t n, float* __restrict r, float* __restrict g,
                   float* __restrict b) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128 levels = _mm_set1_ps(255.0f);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::size_t{i} * 4));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    __m128 p0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
    __m128 p1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
    __m128 p2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero));
    __m128 p3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero));
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // now red, green, blue, alpha of four pixels
    _mm_storeu_ps(r + i, _mm_div_ps(p0, levels));
    _mm_storeu_ps(g + i, _mm_div_ps(p1, levels));
    _mm_storeu_ps(b + i, _mm_div_ps(p2, levels));
  }
#endif
  const auto& unit = unit_table();
  for (; i < n; ++i) {
    r[i] = unit[p[i * 4]];
    g[i] = unit[p[i * 4 + 1]];
    b[i] = unit[p[i * 4 + 2]];
  }
}

// Clamped channel values back into their bytes by quantize_channel's rule;
// each alpha byte keeps its value.
[[gnu::always_inline]] inline void store_channels(std::uint8_t* p, std::uint32_t n, const float* __restrict r, const float* __restrict g,
                    const float* __restrict b) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  const __m128 levels = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  const __m128i one = _mm_set1_epi32(1), alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  auto quantize = [&](__m128 value) {
    const __m128 scaled = _mm_mul_ps(levels, value);
    const __m128i whole = _mm_cvttps_epi32(scaled);
    const __m128 fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
    return _mm_add_epi32(whole, _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(fraction, half)), one));
  };
  for (; i + 4 <= n; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(p + std::size_t{i} * 4);
    const __m128i red = quantize(_mm_loadu_ps(r + i));
    const __m128i green = _mm_slli_epi32(quantize(_mm_loadu_ps(g + i)), 8);
    const __m128i blue = _mm_slli_epi32(quantize(_mm_loadu_ps(b + i)), 16);
    const __m128i kept = _mm_and_si128(_mm_loadu_si128(at), alpha);
    _mm_storeu_si128(at, _mm_or_si128(_mm_or_si128(red, green), _mm_or_si128(blue, kept)));
  }
#endif
  for (; i < n; ++i) {
    p[i * 4] = quantize_inline(r[i]);
    p[i * 4 + 1] = quantize_inline(g[i]);
    p[i * 4 + 2] = quantize_inline(b[i]);
  }
}

// y + (c - y) for each channel: saturation or vibrance at a factor of 1.
[[gnu::always_inline]] inline void turn_about(const float* __restrict y, std::uint32_t n, float* __restrict r,
                                              float* __restrict g, float* __restrict b) {
  for (std::uint32_t i = 0; i < n; ++i) {
    r[i] = y[i] + (r[i] - y[i]);
    g[i] = y[i] + (g[i] - y[i]);
    b[i] = y[i] + (b[i] - y[i]);
  }
}

[[gnu::always_inline]] inline void adjust_chunk(std::uint8_t* p, std::uint32_t x0, std::uint32_t n, const RenderConstants& k, const ActiveSteps& s,
                  const DefinitionRows& d, ChunkScratch& w) {
  const AdjustmentCoefficients& c = k.c;
  float* __restrict r = w.r;
  float* __restrict g = w.g;
  float* __restrict b = w.b;
  float* __restrict y = w.y;
  load_channels(p, n, r, g, b);
  if (s.exposure) {
    const float gain = k.gain;
    for (std::uint32_t i = 0; i < n; ++i) {
      r[i] = r[i] * gain;
      g[i] = g[i] * gain;
      b[i] = b[i] * gain;
    }
  }
  if (s.tone) {
    // The leading products of each term are per-image constants.
    const float brilliance = c.brilliance * 0.18f, shadows = c.shadows * 0.34f, highlights = c.highlights * 0.30f;
    const float brightness = c.brightness;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float v = clamp_unit(luma(r[i], g[i], b[i]));
      const float m = std::max(0.0f, 1.0f - std::fabs(2.0f * v - 1.0f));
      const float dark = (1.0f - v) * (1.0f - v);
      const float delta = brilliance * m + shadows * dark + highlights * (v * v) + brightness;
      r[i] = r[i] + delta;
      g[i] = g[i] + delta;
      b[i] = b[i] + delta;
    }
  }
  if (s.contrast_scale) {
    const float contrast = c.contrast;
    for (std::uint32_t i = 0; i < n; ++i) {
      r[i] = (r[i] - 0.5f) * contrast + 0.5f;
      g[i] = (g[i] - 0.5f) * contrast + 0.5f;
      b[i] = (b[i] - 0.5f) * contrast + 0.5f;
    }
  } else {
    for (std::uint32_t i = 0; i < n; ++i) {
      r[i] = (r[i] - 0.5f) + 0.5f;
      g[i] = (g[i] - 0.5f) + 0.5f;
      b[i] = (b[i] - 0.5f) + 0.5f;
    }
  }
  if (s.black_point) {
    const float point = c.black_point, divisor = k.black_divisor;
    for (std::uint32_t i = 0; i < n; ++i) {
      r[i] = (r[i] - point) / divisor;
      g[i] = (g[i] - point) / divisor;
      b[i] = (b[i] - point) / divisor;
    }
  }
  // Saturation and vibrance both turn about the luminance after step 4.
  for (std::uint32_t i = 0; i < n; ++i) y[i] = luma(r[i], g[i], b[i]);
  if (s.saturation_scale) {
    const float saturation = c.saturation;
    for (std::uint32_t i = 0; i < n; ++i) {
      r[i] = y[i] + (r[i] - y[i]) * saturation;
      g[i] = y[i] + (g[i] - y[i]) * saturation;
      b[i] = y[i] + (b[i] - y[i]) * saturation;
    }
  } else {
    turn_about(y, n, r, g, b);
  }
  if (s.vibrance) {
    const float amount = c.vibrance;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float chroma = clamp_unit(std::max(std::max(r[i], g[i]), b[i]) - std::min(std::min(r[i], g[i]), b[i]));
      const float vibrance = 1.0f + amount * (1.0f - chroma);
      r[i] = y[i] + (r[i] - y[i]) * vibrance;
      g[i] = y[i] + (g[i] - y[i]) * vibrance;
      b[i] = y[i] + (b[i] - y[i]) * vibrance;
    }
  } else {
    turn_about(y, n, r, g, b);  // the factor is exactly 1; the turn itself still rounds
  }
  if (s.colour) {
    const float red = k.red_factor, green = k.green_factor, blue = k.blue_factor;
    for (std::uint32_t i = 0; i < n; ++i) {
      r[i] = r[i] * red;
      g[i] = g[i] * green;
      b[i] = b[i] * blue;
    }
  }
  if (s.definition) {
    float* __restrict blurred = w.sum;
    blur_chunk(d.row, d.up, d.down, d.width, d.radius, x0, n, blurred);
    const float* source = d.row + x0;
    const float amount = c.definition;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float detail = (source[i] - blurred[i]) * amount * 1.35f;
      r[i] = r[i] + detail;
      g[i] = g[i] + detail;
      b[i] = b[i] + detail;
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    r[i] = clamp_unit(r[i]);
    g[i] = clamp_unit(g[i]);
    b[i] = clamp_unit(b[i]);
  }
  store_channels(p, n, r, g, b);
}

// Built twice: for machines with AVX2 the loops take eight lanes, elsewhere
// four; lanes are separate IEEE operations either way (and no fused
// multiply-add is ever formed), so both give the same bytes.
[[gnu::target_clones("avx2", "default")]] void adjust_row(std::uint8_t* p, std::uint32_t width,
                                                            const RenderConstants& k, const ActiveSteps& s,
                                                            const DefinitionRows& d, ChunkScratch& scratch) {
  for (std::uint32_t x0 = 0; x0 < width; x0 += kChunk) {
    adjust_chunk(p + std::size_t{x0} * 4, x0, std::min(kChunk, width - x0), k, s, d, scratch);
  }
}

// More blocks than threads, so a thread held up by other work on the
// machine leaves its share to the others; blocks never change a byte.
constexpr unsigned kBlocksPerThread = 4;

}  // namespace

void apply_adjustments_cpu(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                           const PhotoEditAdjustments& adjustments, unsigned threads) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return;
  // All twelve at zero leave every byte as it is (each step is the identity
  // up to float rounding far below half a level; tested on every RGB triple),
  // so plain derivatives skip the pass.
  if (is_neutral(adjustments)) return;
  const RenderConstants k = make_render_constants(make_coefficients(adjustments));
  const ActiveSteps steps = active_steps(k);
  const std::uint32_t radius = definition_radius(width, height);
  const unsigned workers = resolve_thread_count(threads);
  const std::vector<RowBlock> blocks = split_rows(height, workers == 1 ? 1 : workers * kBlocksPerThread);
  // Definition reads the luminance of unadjusted neighbours; with D = 0 its
  // term is zero and the neighbours are never needed.
  if (!steps.definition) {
    run_row_blocks(
        blocks.size(),
        [&](std::size_t b) {
          ChunkScratch scratch;
          for (std::uint32_t y = blocks[b].first; y < blocks[b].end; ++y) {
            adjust_row(rgba.data() + std::size_t{y} * width * 4, width, k, steps, {}, scratch);
          }
        },
        workers);
    return;
  }
  // Every block measures its halo before any block writes a pixel.
  std::vector<std::optional<LumaWindow>> windows(blocks.size());
  run_row_blocks(
      blocks.size(), [&](std::size_t b) { windows[b].emplace(rgba, width, height, blocks[b], radius); }, workers);
  run_row_blocks(
      blocks.size(),
      [&](std::size_t b) {
        LumaWindow& window = *windows[b];
        ChunkScratch scratch;
        const float* up[9] = {};
        const float* down[9] = {};
        for (std::uint32_t y = blocks[b].first; y < blocks[b].end; ++y) {
          window.prepare(y);
          for (std::uint32_t j = 1; j <= radius; ++j) {
            up[j] = window.row(y >= j ? y - j : 0);
            down[j] = window.row(std::min(y + j, height - 1));
          }
          adjust_row(rgba.data() + std::size_t{y} * width * 4, width, k, steps,
                     {window.row(y), up, down, width, radius}, scratch);
        }
        windows[b].reset();  // its rows are no longer needed
      },
      workers);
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
