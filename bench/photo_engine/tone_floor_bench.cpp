// The tone render of an 8192 x 4096 panorama on one thread, every step on,
// in processor cycles a pixel beside its arithmetic floor: the floating-point
// operations the formula takes a pixel, divided by what the machine issues
// in a cycle. The formula rounds every multiply and add on its own, so a
// fused multiply-add does one of its operations, never two; the floor assumes
// two pipes of sixteen lanes (AVX-512), 32 operations a cycle (this EPYC core
// retires two independent 512-bit adds or multiplies a cycle). Cycles are
// thread processor time times the core clock, which a chain of dependent
// additions (one a cycle) measures in the same run.
// floor_x = cycles a pixel / floor cycles a pixel.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_images.h"
#include "photo_engine/adjustments.h"

namespace tone_floor {

namespace pe = lumivora::photo_engine;

constexpr std::uint32_t kWidth = 8192, kHeight = 4096;
const PhotoEditAdjustments kAll{14, 0.35, -30, 25, 8, 12, 5, 10, 18, 9, -6, 35};

// Operations a pixel of the formula (adjust_pixel with every step on, the
// byte reads and writes, and the definition average at this size's radius 4).
struct Step {
  const char* name;
  int operations;
};
constexpr Step kSteps[] = {
    {"read three bytes: convert, divide by 255", 6},
    {"source luminance: 3 multiplies, 2 adds", 5},
    {"definition average: 16 adds, 1 divide", 17},
    {"exposure: 3 multiplies", 3},
    {"tone: luminance 5, clamp 2, tent 5, square 2, delta 7, apply 3", 24},
    {"contrast: subtract, multiply, add each", 9},
    {"black point: subtract, divide each", 6},
    {"saturation: luminance 5, subtract, multiply, add each", 14},
    {"vibrance: max 2, min 2, subtract, clamp 2, factor 3, apply 9", 19},
    {"warmth and tint: 3 multiplies", 3},
    {"definition: subtract, 2 multiplies, 3 adds", 6},
    {"clamp: 2 each", 6},
    {"write three bytes: multiply, truncate, subtract, compare, add each", 15},
};
constexpr int operations_a_pixel() {
  int sum = 0;
  for (const Step& s : kSteps) sum += s.operations;
  return sum;
}
constexpr double kOperationsACycle = 2 * 16;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Cycles a second of this core: 100 dependent additions per turn of the loop.
double core_hertz() {
  constexpr std::uint64_t kTurns = 2'000'000;
  std::uint64_t value = 0;
  const double start = thread_seconds();
  for (std::uint64_t i = 0; i < kTurns; ++i) asm volatile(".rept 100\n\tadd $1, %0\n\t.endr" : "+r"(value));
  const double seconds = thread_seconds() - start;
  benchmark::DoNotOptimize(value);
  return static_cast<double>(kTurns) * 100 / seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ToneRenderAgainstArithmeticFloor(benchmark::State& state) {
  const std::vector<std::uint8_t> source = photo_engine_bench::textured_pixels(kWidth, kHeight);
  std::vector<std::uint8_t> pixels(source.size());
  std::vector<double> cycles, hertz;
  for (auto _ : state) {
    std::memcpy(pixels.data(), source.data(), source.size());
    hertz.push_back(core_hertz());
    const double start = thread_seconds();
    pe::apply_adjustments_cpu(pixels, kWidth, kHeight, kAll, 1);
    const double seconds = thread_seconds() - start;
    state.SetIterationTime(seconds);
    cycles.push_back(seconds * hertz.back() / (double{kWidth} * kHeight));
    benchmark::DoNotOptimize(pixels.data());
  }
  const double floor = operations_a_pixel() / kOperationsACycle;
  state.counters["GHz"] = median(hertz) / 1e9;
  state.counters["ops_per_pixel"] = operations_a_pixel();
  state.counters["ops_per_cycle"] = kOperationsACycle;
  state.counters["cycles_per_pixel"] = median(cycles);
  state.counters["floor_cycles_per_pixel"] = floor;
  state.counters["floor_x"] = median(cycles) / floor;
}

}  // namespace tone_floor

BENCHMARK(tone_floor::BM_ToneRenderAgainstArithmeticFloor)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
