#include "photo_engine/adjustment_rows.h"

#include <algorithm>
#include <cstring>

namespace lumivora::photo_engine {

namespace {

constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

// Lanes of floats: 16 in one zmm register with AVX-512, 8 in one ymm
// register with AVX2, 8 in two xmm registers elsewhere.
typedef float Lanes8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));
typedef std::uint32_t Words8 __attribute__((vector_size(32)));  // one RGBA pixel each
typedef float Lanes16 __attribute__((vector_size(64)));
typedef std::int32_t Ints16 __attribute__((vector_size(64)));
typedef std::uint32_t Words16 __attribute__((vector_size(64)));

template <unsigned N>
struct LaneTypes;
template <>
struct LaneTypes<8> {
  using Lanes = Lanes8;
  using Ints = Ints8;
  using Words = Words8;
};
template <>
struct LaneTypes<16> {
  using Lanes = Lanes16;
  using Ints = Ints16;
  using Words = Words16;
};

// Exact conversions of whole numbers, and truncation toward zero.
[[gnu::always_inline]] inline Lanes8 to_floats(Ints8 v) { return __builtin_convertvector(v, Lanes8); }
[[gnu::always_inline]] inline Lanes16 to_floats(Ints16 v) { return __builtin_convertvector(v, Lanes16); }
[[gnu::always_inline]] inline Ints8 truncated(Lanes8 v) { return __builtin_convertvector(v, Ints8); }
[[gnu::always_inline]] inline Ints16 truncated(Lanes16 v) { return __builtin_convertvector(v, Ints16); }

// Which instructions a kernel may use beyond plain IEEE arithmetic: with
// fused multiply-adds it reads bytes without dividing.
enum class Isa { plain, fused };

// The kernel for N lanes.
template <unsigned N, Isa I>
struct Rows {
  using Lanes = typename LaneTypes<N>::Lanes;
  using Ints = typename LaneTypes<N>::Ints;
  using Words = typename LaneTypes<N>::Words;
  struct Pixels {
    Lanes r, g, b;
  };

  template <typename V>
  [[gnu::always_inline]] static V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <typename V>
  [[gnu::always_inline]] static void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
  }

  // The scalar helpers' exact semantics, NaN and signed zeros included.
  [[gnu::always_inline]] static Lanes clamp_unit(Lanes v) {
    const Lanes zero{}, one = zero + 1.0f;
    const Lanes high = v > one ? one : v;
    return v < zero ? zero : high;
  }
  [[gnu::always_inline]] static Lanes max_of(Lanes a, Lanes b) { return a < b ? b : a; }  // std::max
  [[gnu::always_inline]] static Lanes min_of(Lanes a, Lanes b) { return b < a ? b : a; }  // std::min
  [[gnu::always_inline]] static Lanes abs_of(Lanes v) {
    return reinterpret_cast<Lanes>(reinterpret_cast<Ints>(v) & 0x7fffffff);
  }
  [[gnu::always_inline]] static Lanes luma(Lanes r, Lanes g, Lanes b) { return kLumaR * r + kLumaG * g + kLumaB * b; }

  // a * b + c rounded once, lane by lane; in a kernel built with fused
  // multiply-adds these become single instructions.
  [[gnu::always_inline]] static Lanes fused(Lanes a, Lanes b, Lanes c) {
    Lanes out;
    for (unsigned i = 0; i < N; ++i) out[i] = __builtin_fmaf(a[i], b[i], c[i]);
    return out;
  }

  // byte / 255: one exact conversion and one division, as the reference reads
  // a byte. The fused form takes q = x * (1/255), whose remainder x - 255 q a
  // fused multiply-add gives exactly, and corrects q by remainder / 255 in
  // one more; that lands on the division's rounding for each of the 256
  // bytes, which the tests go through.
  [[gnu::always_inline]] static Lanes unit_of(Words bytes) {
    const Lanes x = to_floats(reinterpret_cast<Ints>(bytes & 0xffu));
    if constexpr (I == Isa::plain) {
      return x / 255.0f;
    } else {
      const Lanes q = x * (1.0f / 255.0f);
      return fused(fused(-q, Lanes{} + 255.0f, x), Lanes{} + (1.0f / 255.0f), q);
    }
  }

  [[gnu::always_inline]] static Pixels unit_pixels(Words rgba) {
    return {unit_of(rgba), unit_of(rgba >> 8), unit_of(rgba >> 16)};
  }

  // 255 x value, halves away from zero, for clamped values.
  [[gnu::always_inline]] static Words quantize(Lanes value) {
    const Lanes scaled = 255.0f * value;
    const Ints whole = truncated(scaled);  // as static_cast<int> does
    const Lanes fraction = scaled - to_floats(whole);
    return reinterpret_cast<Words>(whole - (fraction >= 0.5f));  // a true comparison is -1
  }

  // Steps 1 to 9 of adjust_pixel; the alpha bytes of `rgba` are kept.
  [[gnu::always_inline]] static Words adjust(Words rgba, const RenderConstants& k, const ActiveSteps& s, Lanes source,
                                             Lanes blurred) {
    const AdjustmentCoefficients& c = k.c;
    auto [r, g, b] = unit_pixels(rgba);
    // x * 1 is exact, so exposure, contrast, saturation and colour always run.
    r = r * k.gain;
    g = g * k.gain;
    b = b * k.gain;
    if (s.tone) {
      const Lanes y = clamp_unit(luma(r, g, b));
      const Lanes m = max_of(Lanes{}, 1.0f - abs_of(2.0f * y - 1.0f));
      const Lanes dark = (1.0f - y) * (1.0f - y);
      const Lanes delta =
          c.brilliance * 0.18f * m + c.shadows * 0.34f * dark + c.highlights * 0.30f * (y * y) + c.brightness;
      r = r + delta;
      g = g + delta;
      b = b + delta;
    }
    r = (r - 0.5f) * c.contrast + 0.5f;
    g = (g - 0.5f) * c.contrast + 0.5f;
    b = (b - 0.5f) * c.contrast + 0.5f;
    if (s.black_point) {
      r = (r - c.black_point) / k.black_divisor;
      g = (g - c.black_point) / k.black_divisor;
      b = (b - c.black_point) / k.black_divisor;
    }
    const Lanes y2 = luma(r, g, b);
    r = y2 + (r - y2) * c.saturation;
    g = y2 + (g - y2) * c.saturation;
    b = y2 + (b - y2) * c.saturation;
    if (s.vibrance) {
      const Lanes chroma = clamp_unit(max_of(max_of(r, g), b) - min_of(min_of(r, g), b));
      const Lanes vibrance = 1.0f + c.vibrance * (1.0f - chroma);
      r = y2 + (r - y2) * vibrance;
      g = y2 + (g - y2) * vibrance;
      b = y2 + (b - y2) * vibrance;
    } else {
      r = y2 + (r - y2);  // the factor is exactly 1; the turn itself still rounds
      g = y2 + (g - y2);
      b = y2 + (b - y2);
    }
    r = r * k.red_factor;
    g = g * k.green_factor;
    b = b * k.blue_factor;
    if (s.definition) {
      const Lanes detail = (source - blurred) * c.definition * 1.35f;
      r = r + detail;
      g = g + detail;
      b = b + detail;
    }
    return quantize(clamp_unit(r)) | quantize(clamp_unit(g)) << 8 | quantize(clamp_unit(b)) << 16 |
           (rgba & 0xff000000u);
  }

  // How many groups' definition sums are carried at once: each sum is a chain
  // of dependent additions in a fixed order, so the chains of neighbouring
  // groups are interleaved to overlap their latencies.
  static constexpr unsigned kChains = 4;

  // The definition averages of columns x .. x + G N, none of whose
  // neighbours wrap, each summed in local_luminance_average's order.
  template <unsigned G>
  [[gnu::always_inline]] static void blur(const DefinitionRows& d, std::uint32_t x, Lanes (&out)[G]) {
    Lanes sum[G];
    for (unsigned g = 0; g < G; ++g) sum[g] = load<Lanes>(d.row + x + g * N);
    for (std::uint32_t k = 1; k <= d.radius; ++k) {
      const float* up = d.up[k] + x;
      const float* down = d.down[k] + x;
      for (unsigned g = 0; g < G; ++g) {
        sum[g] = sum[g] + load<Lanes>(d.row + x + g * N - k);
        sum[g] = sum[g] + load<Lanes>(d.row + x + g * N + k);
        sum[g] = sum[g] + load<Lanes>(up + g * N);
        sum[g] = sum[g] + load<Lanes>(down + g * N);
      }
    }
    const float count = static_cast<float>(4 * d.radius + 1);
    for (unsigned g = 0; g < G; ++g) out[g] = sum[g] / count;
  }

  // Columns x .. x + n (n <= N) one by one, wrapping where they must.
  [[gnu::always_inline]] static Lanes blur_columns(const DefinitionRows& d, std::uint32_t x, std::uint32_t n) {
    float sums[N] = {};
    for (std::uint32_t i = 0; i < n; ++i)
      sums[i] = local_luminance_average(d.row, d.up, d.down, d.width, x + i, d.radius);
    return load<Lanes>(sums);
  }

  [[gnu::always_inline]] static void luma_row(const std::uint8_t* rgba, std::uint32_t width, float* out) {
    std::uint32_t x = 0;
    for (; x + N <= width; x += N) {
      const auto [r, g, b] = unit_pixels(load<Words>(rgba + std::size_t{x} * 4));
      store(out + x, luma(r, g, b));
    }
    if (x == width) return;
    const std::uint32_t n = width - x;
    std::uint8_t pixels[N * 4] = {};
    std::memcpy(pixels, rgba + std::size_t{x} * 4, n * 4);
    const auto [r, g, b] = unit_pixels(load<Words>(pixels));
    float lumas[N];
    store(lumas, luma(r, g, b));
    std::memcpy(out + x, lumas, n * sizeof(float));
  }

  [[gnu::always_inline]] static void adjust_row(std::uint8_t* rgba, std::uint32_t width,
                                                const RenderConstants& constants, const ActiveSteps& steps,
                                                const DefinitionRows& rows) {
    // Copies the pixel stores cannot alias, so the constants stay in registers.
    const RenderConstants k = constants;
    const ActiveSteps s = steps;
    const DefinitionRows d = rows;
    // Groups whose definition neighbours do not wrap: radius <= x, x + N + radius <= width.
    const std::uint32_t inner_first = s.definition ? d.radius : 0;
    const std::uint32_t inner_end = s.definition ? (width >= d.radius ? width - d.radius : 0) : width;
    std::uint32_t x = 0;
    while (x + N <= width) {
      if (s.definition && x >= inner_first && x + kChains * N <= inner_end) {
        Lanes blurred[kChains];
        blur(d, x, blurred);
        for (unsigned g = 0; g < kChains; ++g, x += N) {
          std::uint8_t* at = rgba + std::size_t{x} * 4;
          store(at, adjust(load<Words>(at), k, s, load<Lanes>(d.row + x), blurred[g]));
        }
        continue;
      }
      std::uint8_t* at = rgba + std::size_t{x} * 4;
      Lanes source{}, blurred[1]{};
      if (s.definition) {
        source = load<Lanes>(d.row + x);
        if (x >= inner_first && x + N <= inner_end) blur(d, x, blurred);
        else blurred[0] = blur_columns(d, x, N);
      }
      store(at, adjust(load<Words>(at), k, s, source, blurred[0]));
      x += N;
    }
    if (x == width) return;
    // The last columns through a padded group.
    const std::uint32_t n = width - x;
    std::uint8_t pixels[N * 4] = {};
    std::memcpy(pixels, rgba + std::size_t{x} * 4, n * 4);
    Lanes source{}, blurred{};
    if (s.definition) {
      float sources[N] = {};
      std::memcpy(sources, d.row + x, n * sizeof(float));
      source = load<Lanes>(sources);
      blurred = blur_columns(d, x, n);
    }
    store(pixels, adjust(load<Words>(pixels), k, s, source, blurred));
    std::memcpy(rgba + std::size_t{x} * 4, pixels, n * 4);
  }
};

// Built for each machine: no fused multiply-add is formed from the written
// arithmetic in any of them, and a lane is the same IEEE operations (or
// their exact equivalents above) at every width, so all give the same bytes.
[[gnu::target("avx512f,fma")]] void luma_row_16(const std::uint8_t* rgba, std::uint32_t width, float* out) {
  Rows<16, Isa::fused>::luma_row(rgba, width, out);
}
[[gnu::target("avx2,fma")]] void luma_row_8_fused(const std::uint8_t* rgba, std::uint32_t width, float* out) {
  Rows<8, Isa::fused>::luma_row(rgba, width, out);
}
void luma_row_8(const std::uint8_t* rgba, std::uint32_t width, float* out) {
  Rows<8, Isa::plain>::luma_row(rgba, width, out);
}
[[gnu::target("avx512f,fma")]] void adjust_row_16(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k,
                                                  const ActiveSteps& s, const DefinitionRows& d) {
  Rows<16, Isa::fused>::adjust_row(rgba, width, k, s, d);
}
[[gnu::target("avx2,fma")]] void adjust_row_8_fused(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k,
                                                    const ActiveSteps& s, const DefinitionRows& d) {
  Rows<8, Isa::fused>::adjust_row(rgba, width, k, s, d);
}
void adjust_row_8(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k, const ActiveSteps& s,
                  const DefinitionRows& d) {
  Rows<8, Isa::plain>::adjust_row(rgba, width, k, s, d);
}

enum class Kernel { sixteen, eight_fused, eight };

Kernel kernel_for(RowLanes lanes) {
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
  static const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (lanes == RowLanes::widest && wide) return Kernel::sixteen;
  return fused ? Kernel::eight_fused : Kernel::eight;
}

}  // namespace

ActiveSteps active_steps(const RenderConstants& k) {
  const AdjustmentCoefficients& c = k.c;
  return {c.brilliance != 0.0f || c.shadows != 0.0f || c.highlights != 0.0f || c.brightness != 0.0f,
          c.black_point != 0.0f || k.black_divisor != 1.0f, c.vibrance != 0.0f, c.definition != 0.0f};
}

void luma_row(const std::uint8_t* rgba, std::uint32_t width, float* out, RowLanes lanes) {
  switch (kernel_for(lanes)) {
    case Kernel::sixteen:
      return luma_row_16(rgba, width, out);
    case Kernel::eight_fused:
      return luma_row_8_fused(rgba, width, out);
    case Kernel::eight:
      return luma_row_8(rgba, width, out);
  }
}

void adjust_row(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k, const ActiveSteps& steps,
                const DefinitionRows& definition, RowLanes lanes) {
  switch (kernel_for(lanes)) {
    case Kernel::sixteen:
      return adjust_row_16(rgba, width, k, steps, definition);
    case Kernel::eight_fused:
      return adjust_row_8_fused(rgba, width, k, steps, definition);
    case Kernel::eight:
      return adjust_row_8(rgba, width, k, steps, definition);
  }
}

}  // namespace lumivora::photo_engine
