#include "photo_engine/adjustment_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "photo_engine/lane_groups.h"

namespace lumivora::photo_engine {

namespace {

using lane_groups::bits_as;
using lane_groups::each;
using lane_groups::Group;

constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
constexpr float kJustBelowHalf = 0x1.fffffep-2f;  // the float before 0.5
// 1/255 as the float nearest it and the float nearest the rest.
constexpr float kInverse255High = 0x1.010102p-8f, kInverse255Low = -0x1.fdfdfep-33f;

// Lanes of floats: 16 in one zmm register with AVX-512, 8 in one ymm
// register with AVX2, 8 in two xmm registers elsewhere.
typedef float Lanes8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));
typedef std::uint32_t Words8 __attribute__((vector_size(32)));  // one RGBA pixel each
typedef float Lanes16 __attribute__((vector_size(64)));
typedef std::int32_t Ints16 __attribute__((vector_size(64)));
typedef std::uint32_t Words16 __attribute__((vector_size(64)));

template <unsigned N>
struct NativeTypes;
template <>
struct NativeTypes<8> {
  using Lanes = Lanes8;
  using Ints = Ints8;
  using Words = Words8;
};
template <>
struct NativeTypes<16> {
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

// The kernel for K registers of N lanes each, N * K pixels at a time.
template <unsigned NativeN, unsigned K, Isa I>
struct Rows {
  static constexpr unsigned N = NativeN * K;
  using NativeLanes = typename NativeTypes<NativeN>::Lanes;
  using Lanes = Group<NativeLanes, K>;
  using Ints = Group<typename NativeTypes<NativeN>::Ints, K>;
  using Words = Group<typename NativeTypes<NativeN>::Words, K>;
  struct Pixels {
    Lanes r, g, b;
  };

  // Register by register: a copy of the whole group would go through the
  // stack in halves and stall the loads that forward from it.
  template <typename G>
  [[gnu::always_inline]] static G load(const void* p) {
    G v;
#pragma GCC unroll 16
    for (unsigned i = 0; i < K; ++i)
      std::memcpy(&v.part[i], static_cast<const char*>(p) + i * sizeof v.part[i], sizeof v.part[i]);
    return v;
  }
  template <typename G>
  [[gnu::always_inline]] static void store(void* p, const G& v) {
#pragma GCC unroll 16
    for (unsigned i = 0; i < K; ++i)
      std::memcpy(static_cast<char*>(p) + i * sizeof v.part[i], &v.part[i], sizeof v.part[i]);
  }
  [[gnu::always_inline]] static Lanes broadcast(float v) { return Lanes{} + v; }

  // x86's minimum a < b ? a : b and maximum a > b ? a : b lane by lane (the
  // second operand where either is NaN or both are zeros): one instruction
  // each where both operands are in registers.
  [[gnu::always_inline]] static NativeLanes minimum(NativeLanes a, NativeLanes b) { return a < b ? a : b; }
  [[gnu::always_inline]] static NativeLanes maximum(NativeLanes a, NativeLanes b) { return a > b ? a : b; }
  // A constant in a register the compiler cannot see into: with a known
  // operand GCC rewrites the minimum and maximum into compares and blends.
  [[gnu::always_inline]] static NativeLanes opaque(float value) {
    NativeLanes v = NativeLanes{} + value;
    if constexpr (I == Isa::fused) asm("" : "+v"(v));
    return v;
  }

  // The scalar helpers' exact semantics, NaN and signed zeros included.
  [[gnu::always_inline]] static Lanes clamp_unit(Lanes v) {
    // v > 1 ? 1 : v, then v < 0 ? 0 : that, where v < 0 exactly when that is below 0.
    Lanes out;
    const NativeLanes zero = opaque(0.0f), one = opaque(1.0f);
#pragma GCC unroll 16
    for (unsigned i = 0; i < K; ++i) out.part[i] = maximum(zero, minimum(one, v.part[i]));
    return out;
  }
  // clamp_unit for a v that is never below 0 nor -0 (NaN allowed): the
  // lower bound then returns v itself, so only the upper one is issued.
  [[gnu::always_inline]] static Lanes clamp_unit_of_unsigned(Lanes v) {
    Lanes out;
    const NativeLanes one = opaque(1.0f);
#pragma GCC unroll 16
    for (unsigned i = 0; i < K; ++i) out.part[i] = minimum(one, v.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Lanes max_of(Lanes a, Lanes b) {  // std::max: a < b ? b : a
    Lanes out;
#pragma GCC unroll 16
    for (unsigned i = 0; i < K; ++i) out.part[i] = maximum(b.part[i], a.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Lanes min_of(Lanes a, Lanes b) {  // std::min: b < a ? b : a
    Lanes out;
#pragma GCC unroll 16
    for (unsigned i = 0; i < K; ++i) out.part[i] = minimum(b.part[i], a.part[i]);
    return out;
  }
  [[gnu::always_inline]] static Lanes abs_of(Lanes v) { return bits_as<Lanes>(bits_as<Ints>(v) & 0x7fffffff); }
  [[gnu::always_inline]] static Lanes luma(Lanes r, Lanes g, Lanes b) { return kLumaR * r + kLumaG * g + kLumaB * b; }

  // a * b + c rounded once, lane by lane; in a kernel built with fused
  // multiply-adds these become single instructions.
  [[gnu::always_inline]] static Lanes fused(Lanes a, Lanes b, Lanes c) {
    return each(
        [](NativeLanes x, NativeLanes y, NativeLanes z) {
          NativeLanes out;
#pragma GCC unroll 16
          for (unsigned i = 0; i < NativeN; ++i) out[i] = __builtin_fmaf(x[i], y[i], z[i]);
          return out;
        },
        a, b, c);
  }

  // byte / 255: one exact conversion and one division, as the reference reads
  // a byte. The fused form adds x times the two halves of 1/255 (the float
  // nearest it and the float nearest what is left) in one rounding; that
  // lands on the division's rounding for each of the 256 bytes, which the
  // tests go through.
  [[gnu::always_inline]] static Lanes unit_of(Words bytes) {
    const Lanes x = each([](auto v) { return to_floats(v); }, bits_as<Ints>(bytes & 0xffu));
    if constexpr (I == Isa::plain) {
      return x / 255.0f;
    } else {
      return fused(x, broadcast(kInverse255High), x * kInverse255Low);
    }
  }

  [[gnu::always_inline]] static Pixels unit_pixels(Words rgba) {
    return {unit_of(rgba), unit_of(rgba >> 8), unit_of(rgba >> 16)};
  }

  // 255 x value, halves away from zero, for clamped values, as
  // quantize_channel: truncating scaled + (the float before 0.5) reaches the
  // next whole number exactly when scaled's fraction is 0.5 or more, with no
  // second rounding in between (checked on every float in 0..1; -0 and NaN
  // give quantize_channel's 0 and 0x80000000 too).
  [[gnu::always_inline]] static Words quantize(Lanes value) {
    const Lanes scaled = 255.0f * value + kJustBelowHalf;
    return bits_as<Words>(each([](auto v) { return truncated(v); }, scaled));
  }

  // (v - P) / D, through the fused quotient where every v - P is in its range.
  [[gnu::always_inline]] static Lanes black_pointed(Lanes v, const RenderConstants& k, const ActiveSteps& s) {
    if constexpr (I == Isa::fused) {
      if (s.black_point_in_range) return quotient(v - k.c.black_point, k.black_divisor);
    }
    return (v - k.c.black_point) / k.black_divisor;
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
      // Exposed channels are +0 or more (or NaN), and so is their luminance.
      const Lanes y = clamp_unit_of_unsigned(luma(r, g, b));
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
      r = black_pointed(r, k, s);
      g = black_pointed(g, k, s);
      b = black_pointed(b, k, s);
    }
    const Lanes y2 = luma(r, g, b);
    r = y2 + (r - y2) * c.saturation;
    g = y2 + (g - y2) * c.saturation;
    b = y2 + (b - y2) * c.saturation;
    if (s.vibrance) {
      // The largest channel less the smallest is +0 or more (or NaN): both
      // pick the same channel among equal values, and x - x is +0.
      const Lanes chroma = clamp_unit_of_unsigned(max_of(max_of(r, g), b) - min_of(min_of(r, g), b));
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
    // A NaN channel quantizes to 0x80000000: red keeps only its byte so that
    // its top bit does not land in alpha; the others' shifts drop it.
    return (quantize(clamp_unit(r)) & 0xffu) | quantize(clamp_unit(g)) << 8 | quantize(clamp_unit(b)) << 16 |
           (rgba & 0xff000000u);
  }

  // The definition averages of columns x .. x + N, none of whose neighbours
  // wrap, each summed in local_luminance_average's order. Its chains of
  // additions need no company of their own: the average enters the formula
  // only at its eighth step, so the core runs them beside the group's first
  // steps. The sums are kept as single registers: a group would stay in
  // memory across the loop over k.
  [[gnu::always_inline]] static Lanes blur(const DefinitionRows& d, std::uint32_t x) {
    NativeLanes sum[K];
#pragma GCC unroll 16
    for (unsigned c = 0; c < K; ++c) sum[c] = load_native(d.row + x + c * NativeN);
    for (std::uint32_t k = 1; k <= d.radius; ++k) {
      const float* left = d.row + x - k;
      const float* right = d.row + x + k;
      const float* up = d.up[k] + x;
      const float* down = d.down[k] + x;
#pragma GCC unroll 16
      for (unsigned c = 0; c < K; ++c) {
        sum[c] = sum[c] + load_native(left + c * NativeN);
        sum[c] = sum[c] + load_native(right + c * NativeN);
        sum[c] = sum[c] + load_native(up + c * NativeN);
        sum[c] = sum[c] + load_native(down + c * NativeN);
      }
    }
    Lanes group;
#pragma GCC unroll 16
    for (unsigned i = 0; i < K; ++i) group.part[i] = sum[i];
    return divided(group, static_cast<float>(4 * d.radius + 1));
  }
  [[gnu::always_inline]] static NativeLanes load_native(const float* p) {
    NativeLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  // sum / count for a sum of luminances (0 to 34) and a count of 5 to 33: as
  // quotient below, which for each of the eight counts gives the division's
  // rounding on every float from 0 to 64, subnormals included.
  [[gnu::always_inline]] static Lanes divided(Lanes sum, float count) {
    if constexpr (I == Isa::plain) return sum / count;
    else return quotient(sum, count);
  }

  // x / divisor for a divisor in 0.82 .. 33 and x zero or normal and far from
  // overflow: q = x (1 / divisor) corrected by its remainder x - q divisor,
  // which a fused multiply-add gives exactly, lands on the division's
  // rounding (Markstein's correction; checked on every float x from 2^-100
  // to 2^100 for several black-point divisors).
  [[gnu::always_inline]] static Lanes quotient(Lanes x, float divisor) {
    const float inverse = 1.0f / divisor;
    const Lanes q = x * inverse;
    return fused(fused(-q, broadcast(divisor), x), broadcast(inverse), q);
  }

  // Columns x .. x + n (n <= N) one by one, wrapping where they must.
  [[gnu::always_inline]] static Lanes blur_columns(const DefinitionRows& d, std::uint32_t x, std::uint32_t n) {
    float sums[N] = {};
    for (std::uint32_t i = 0; i < n; ++i)
      sums[i] = local_luminance_average(d.row, d.up, d.down, d.width, x + i, d.radius);
    return load<Lanes>(sums);
  }

  // The bytes of a row are first read here, from memory: they are asked for
  // a page ahead, which the core's own prefetch leaves late among the other
  // rows the pass reads. The address is only a hint (past the image too; a
  // prefetch never faults), so it is formed as a number, not a pointer.
  static constexpr std::uintptr_t kPrefetchBytes = 4096;
  [[gnu::always_inline]] static void measure(const LumaRow& row, std::uint32_t x) {
    const std::uint8_t* at = row.rgba + std::size_t{x} * 4;
    const auto [r, g, b] = unit_pixels(load<Words>(at));
#pragma GCC unroll 16
    for (unsigned i = 0; i < N * 4; i += 64)
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + kPrefetchBytes + i));
    store(row.out + x, luma(r, g, b));
  }

  [[gnu::always_inline]] static void luma_row(const std::uint8_t* rgba, std::uint32_t width, float* out) {
    std::uint32_t x = 0;
    for (; x + N <= width; x += N) measure({rgba, out}, x);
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
                                                const DefinitionRows& rows, const LumaRow& measured) {
    // Copies the pixel stores cannot alias, so the constants stay in registers.
    const RenderConstants k = constants;
    const ActiveSteps s = steps;
    const DefinitionRows d = rows;
    const LumaRow m = measured;
    // Groups whose definition neighbours do not wrap: radius <= x, x + N + radius <= width.
    const std::uint32_t inner_first = s.definition ? d.radius : 0;
    const std::uint32_t inner_end = s.definition ? (width >= d.radius ? width - d.radius : 0) : width;
    std::uint32_t x = 0;
    for (; x + N <= width; x += N) {
      if (m.rgba) measure(m, x);
      std::uint8_t* at = rgba + std::size_t{x} * 4;
      if (s.definition && x >= inner_first && x + N <= inner_end) {
        store(at, adjust(load<Words>(at), k, s, load<Lanes>(d.row + x), blur(d, x)));
        continue;
      }
      Lanes source{}, blurred{};
      if (s.definition) {
        source = load<Lanes>(d.row + x);
        blurred = blur_columns(d, x, N);
      }
      store(at, adjust(load<Words>(at), k, s, source, blurred));
    }
    if (m.rgba) luma_row(m.rgba + std::size_t{x} * 4, width - x, m.out + x);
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
// The AVX2 and AVX-512 rows carry three registers per value, the AVX2
// luminance rows two (measured fastest on a Zen core: a pixel's chain of
// dependent steps is longer than the core's scheduler looks ahead, so only
// chains side by side in the program overlap their latencies).
[[gnu::target("avx512f,fma")]] void luma_row_16(const std::uint8_t* rgba, std::uint32_t width, float* out) {
  Rows<16, 1, Isa::fused>::luma_row(rgba, width, out);
}
[[gnu::target("avx2,fma")]] void luma_row_8_fused(const std::uint8_t* rgba, std::uint32_t width, float* out) {
  Rows<8, 2, Isa::fused>::luma_row(rgba, width, out);
}
void luma_row_8(const std::uint8_t* rgba, std::uint32_t width, float* out) {
  Rows<8, 1, Isa::plain>::luma_row(rgba, width, out);
}
[[gnu::target("avx512f,fma")]] void adjust_row_16(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k,
                                                  const ActiveSteps& s, const DefinitionRows& d, const LumaRow& m) {
  Rows<16, 3, Isa::fused>::adjust_row(rgba, width, k, s, d, m);
}
[[gnu::target("avx2,fma")]] void adjust_row_8_fused(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k,
                                                    const ActiveSteps& s, const DefinitionRows& d, const LumaRow& m) {
  Rows<8, 3, Isa::fused>::adjust_row(rgba, width, k, s, d, m);
}
void adjust_row_8(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k, const ActiveSteps& s,
                  const DefinitionRows& d, const LumaRow& m) {
  Rows<8, 1, Isa::plain>::adjust_row(rgba, width, k, s, d, m);
}

enum class Kernel { sixteen, eight_fused, eight };

Kernel kernel_for(RowLanes lanes) {
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
  static const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (lanes == RowLanes::widest && wide) return Kernel::sixteen;
  return fused ? Kernel::eight_fused : Kernel::eight;
}

}  // namespace

namespace {

// A bound on |x - P| over every pixel, from bounds on each step before it
// (channels 0..1, tone shapes 0..1), with room for the floats' rounding. A
// P of 2^-70 or more keeps every non-zero x - P above 2^-100: it is more
// than P / 2 where |x| < P / 2, and otherwise a multiple of the last place
// of floats of at least P / 2.
bool black_point_in_range(const RenderConstants& k, bool tone) {
  const AdjustmentCoefficients& c = k.c;
  if (!(c.black_point >= 0x1p-70f)) return false;
  const double delta = tone ? std::fabs(c.brilliance * 0.18) + std::fabs(c.shadows * 0.34) +
                                  std::fabs(c.highlights * 0.30) + std::fabs(double{c.brightness})
                            : 0.0;
  const double exposed = double{k.gain} + delta;
  const double contrasted = (exposed + 0.5) * std::fabs(double{c.contrast}) + 0.5;
  return (contrasted + c.black_point) * 1.01 < 0x1p100;
}

}  // namespace

ActiveSteps active_steps(const RenderConstants& k) {
  const AdjustmentCoefficients& c = k.c;
  ActiveSteps s{c.brilliance != 0.0f || c.shadows != 0.0f || c.highlights != 0.0f || c.brightness != 0.0f,
                c.black_point != 0.0f || k.black_divisor != 1.0f, c.vibrance != 0.0f, c.definition != 0.0f};
  s.black_point_in_range = black_point_in_range(k, s.tone);
  return s;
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
                const DefinitionRows& definition, RowLanes lanes, LumaRow measured) {
  switch (kernel_for(lanes)) {
    case Kernel::sixteen:
      return adjust_row_16(rgba, width, k, steps, definition, measured);
    case Kernel::eight_fused:
      return adjust_row_8_fused(rgba, width, k, steps, definition, measured);
    case Kernel::eight:
      return adjust_row_8(rgba, width, k, steps, definition, measured);
  }
}

}  // namespace lumivora::photo_engine
