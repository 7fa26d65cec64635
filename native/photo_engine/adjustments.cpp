#include "photo_engine/adjustments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "photo_engine/adjustment_rows.h"
#include "photo_engine/row_parallel.h"
#include "photo_engine/tone_values.h"

namespace lumivora::photo_engine {

namespace {

constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

float luma(float r, float g, float b) { return kLumaR * r + kLumaG * g + kLumaB * b; }

float clamp_unit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Luminance buffers kept between renders: edits come in bursts of renders of
// one size, and a buffer of fresh pages costs more to fault in than to fill.
class SpareBuffers {
 public:
  std::vector<float> take(std::size_t size) {
    std::vector<float> buffer;
    {
      std::lock_guard hold(lock_);
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
        kept_ -= buffer.capacity();
      }
    }
    buffer.resize(size);
    return buffer;
  }
  void give(std::vector<float>&& buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard hold(lock_);
    if (kept_ + buffer.capacity() > kKeptFloats) return;
    kept_ += buffer.capacity();
    spare_.push_back(std::move(buffer));
  }

 private:
  // 32 MB: all the buffers of a 16-thread render of an 8K panorama.
  static constexpr std::size_t kKeptFloats = std::size_t{8} << 20;
  std::mutex lock_;
  std::vector<std::vector<float>> spare_;
  std::size_t kept_ = 0;
};

SpareBuffers& spare_buffers() {
  static SpareBuffers buffers;
  return buffers;
}

// Luminance rows of the unadjusted source that one block of rows reads. Rows
// of neighbouring blocks (the halo) are measured before any block writes;
// the block's own rows are measured just before they are needed and kept in
// a ring of 2R + 2 rows, so no pixel is read after it was adjusted: row y
// reads rows y - R .. y + R while row y + R + 1 is measured beside it.
class LumaWindow {
 public:
  LumaWindow(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, RowBlock block,
             std::uint32_t radius, RowLanes lanes)
      : rgba_(rgba), width_(width), height_(height), block_(block), radius_(radius), lanes_(lanes) {
    halo_first_ = block.first >= radius ? block.first - radius : 0;
    halo_end_ = std::min(height, block.end + radius);
    const std::uint32_t halo_rows = (block.first - halo_first_) + (halo_end_ - block.end);
    halo_ = spare_buffers().take(std::size_t{halo_rows} * stride_ + kLineFloats);
    halo_start_ = first_line(halo_);
    std::uint32_t slot = 0;
    for (std::uint32_t y = halo_first_; y < halo_end_; ++y) {
      if (y >= block.first && y < block.end) continue;
      luma_row(row_pixels(y), width, halo_start_ + std::size_t{slot++} * stride_, lanes);
    }
  }

  // Before row y is written: its window rows y - R .. y + R are measured.
  void prepare(std::uint32_t y) {
    if (ring_.empty()) {  // only while the block runs
      ring_ = spare_buffers().take(std::size_t{ring_rows()} * stride_ + kLineFloats);
      ring_start_ = first_line(ring_);
    }
    const std::uint32_t last = std::min(std::min(y + radius_, height_ - 1), block_.end - 1);
    while (next_measured_ <= last) {
      luma_row(row_pixels(next_measured_), width_, ring_row(next_measured_), lanes_);
      ++next_measured_;
    }
  }

  // The row after row y's window, when the block holds it, measured in the
  // pass that adjusts row y (after prepare(y)).
  LumaRow next_row(std::uint32_t y) {
    const std::uint32_t next = y + radius_ + 1;
    if (next != next_measured_ || next >= block_.end) return {};
    ++next_measured_;
    return {row_pixels(next), ring_row(next)};
  }

  LumaWindow(const LumaWindow&) = delete;
  LumaWindow& operator=(const LumaWindow&) = delete;
  ~LumaWindow() {
    spare_buffers().give(std::move(ring_));
    spare_buffers().give(std::move(halo_));
  }

  const float* row(std::uint32_t y) const {
    if (y >= block_.first && y < block_.end) return ring_row(y);
    const std::uint32_t slot = y < block_.first ? y - halo_first_ : (block_.first - halo_first_) + (y - block_.end);
    return halo_start_ + std::size_t{slot} * stride_;
  }

 private:
  const std::uint8_t* row_pixels(std::uint32_t y) const { return rgba_.data() + std::size_t{y} * width_ * 4; }
  std::uint32_t ring_rows() const { return 2 * radius_ + 2; }
  float* ring_row(std::uint32_t y) const { return ring_start_ + std::size_t{y % ring_rows()} * stride_; }
  // The first float of a buffer on a cache line: a group's loads from the
  // rows above and below then never straddle two lines.
  static float* first_line(std::vector<float>& buffer) {
    const auto at = reinterpret_cast<std::uintptr_t>(buffer.data());
    return buffer.data() + (kLineFloats - at / sizeof(float) % kLineFloats) % kLineFloats;
  }

  std::span<const std::uint8_t> rgba_;
  std::uint32_t width_, height_;
  // Rows start on cache lines and are a line longer than the image's: rows a
  // power of two of bytes apart share the L1 sets, and the definition sum
  // reads a column of 2R + 1 of them together with the pixel rows.
  static constexpr std::size_t kLineFloats = 16;
  std::size_t stride_ = (std::size_t{width_} + kLineFloats - 1) / kLineFloats * kLineFloats + kLineFloats;
  RowBlock block_;
  std::uint32_t radius_;
  RowLanes lanes_;
  std::vector<float> ring_, halo_;
  float* ring_start_ = nullptr;
  float* halo_start_ = nullptr;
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
  return std::all_of(kToneValues.begin(), kToneValues.end(),
                     [&](const ToneValue& v) { return a.*v.field == v.neutral; });
}

bool validate_engine_adjustments(const PhotoEditAdjustments& a) {
  for (const auto& v : kToneValues) {
    if (!std::isfinite(a.*v.field)) return false;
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
  const float delta =
      c.brilliance * 0.18f * m + c.shadows * 0.34f * dark + c.highlights * 0.30f * (y * y) + c.brightness;
  r = r + delta;
  g = g + delta;
  b = b + delta;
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
  r = r + detail;
  g = g + detail;
  b = b + detail;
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

[[gnu::hot]] float local_luminance_average(const float* row, const float* const* up, const float* const* down,
                                           std::uint32_t width, std::uint32_t x, std::uint32_t radius) {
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

// More blocks than threads, so a thread held up by other work on the
// machine leaves its share to the others; blocks never change a byte.
constexpr unsigned kBlocksPerThread = 4;

}  // namespace

void apply_adjustments_cpu(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                           const PhotoEditAdjustments& adjustments, unsigned threads, RowLanes lanes) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return;
  // All at zero leave every byte as it is (each step is the identity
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
          for (std::uint32_t y = blocks[b].first; y < blocks[b].end; ++y)
            adjust_row(rgba.data() + std::size_t{y} * width * 4, width, k, steps, {}, lanes);
        },
        workers);
    return;
  }
  // Every block measures its halo before any block writes a pixel.
  std::vector<std::optional<LumaWindow>> windows(blocks.size());
  run_row_blocks(
      blocks.size(), [&](std::size_t b) { windows[b].emplace(rgba, width, height, blocks[b], radius, lanes); },
      workers);
  run_row_blocks(
      blocks.size(),
      [&](std::size_t b) {
        LumaWindow& window = *windows[b];
        const float* up[9] = {};
        const float* down[9] = {};
        for (std::uint32_t y = blocks[b].first; y < blocks[b].end; ++y) {
          window.prepare(y);
          for (std::uint32_t j = 1; j <= radius; ++j) {
            up[j] = window.row(y >= j ? y - j : 0);
            down[j] = window.row(std::min(y + j, height - 1));
          }
          adjust_row(rgba.data() + std::size_t{y} * width * 4, width, k, steps,
                     {window.row(y), up, down, width, radius}, lanes, window.next_row(y));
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
