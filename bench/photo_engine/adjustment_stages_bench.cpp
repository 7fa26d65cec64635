// The stages of the tone render of an 8192 x 4096 panorama on one thread,
// each timed over the whole image from the row kernels: measuring the
// source luminance, the steps without definition, then with definition
// (its neighbourhood average and detail term), and the steps with tone,
// black point or vibrance switched off. The differences between these give
// what each stage costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_images.h"
#include "photo_engine/adjustment_rows.h"

namespace adjustment_stages {

namespace pe = lumivora::photo_engine;

constexpr std::uint32_t kWidth = 8192, kHeight = 4096;

const std::vector<std::uint8_t>& source() {
  static const std::vector<std::uint8_t> pixels = photo_engine_bench::textured_pixels(kWidth, kHeight);
  return pixels;
}

// The source luminance of every row, measured once.
const std::vector<float>& source_luma() {
  static const std::vector<float> luma = [] {
    std::vector<float> out(std::size_t{kWidth} * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      pe::luma_row(source().data() + std::size_t{y} * kWidth * 4, kWidth, out.data() + std::size_t{y} * kWidth,
                   pe::RowLanes::widest);
    return out;
  }();
  return luma;
}

const PhotoEditAdjustments kAll{14, 0.35, -30, 25, 8, 12, 5, 10, 18, 9, -6, 35};

void BM_StageLuma(benchmark::State& state) {
  source();  // made before the timing
  std::vector<float> row(kWidth);
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kHeight; ++y)
      pe::luma_row(source().data() + std::size_t{y} * kWidth * 4, kWidth, row.data(), pe::RowLanes::widest);
    benchmark::DoNotOptimize(row.data());
  }
}

// Every row copied to a scratch row and adjusted there (the copy is a small
// part of the time), with the steps `configure` leaves on.
template <typename Configure>
void adjust_rows(benchmark::State& state, Configure configure) {
  const pe::RenderConstants k = pe::make_render_constants(pe::make_coefficients(kAll));
  pe::ActiveSteps steps = pe::active_steps(k);
  configure(steps);
  const std::uint32_t radius = pe::definition_radius(kWidth, kHeight);
  const float* luma = source_luma().data();
  std::vector<std::uint8_t> row(std::size_t{kWidth} * 4);
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(row.data(), source().data() + std::size_t{y} * kWidth * 4, row.size());
      const float* up[9] = {};
      const float* down[9] = {};
      for (std::uint32_t j = 1; j <= radius; ++j) {
        up[j] = luma + std::size_t{y >= j ? y - j : 0} * kWidth;
        down[j] = luma + std::size_t{std::min(y + j, kHeight - 1)} * kWidth;
      }
      pe::adjust_row(row.data(), kWidth, k, steps, {luma + std::size_t{y} * kWidth, up, down, kWidth, radius},
                     pe::RowLanes::widest);
    }
    benchmark::DoNotOptimize(row.data());
  }
}

void BM_StageSteps(benchmark::State& state) {
  adjust_rows(state, [](pe::ActiveSteps& s) { s.definition = false; });
}
void BM_StageStepsWithDefinition(benchmark::State& state) {
  adjust_rows(state, [](pe::ActiveSteps&) {});
}
void BM_StageStepsWithoutTone(benchmark::State& state) {
  adjust_rows(state, [](pe::ActiveSteps& s) { s.definition = false, s.tone = false; });
}
void BM_StageStepsWithoutBlackPoint(benchmark::State& state) {
  adjust_rows(state, [](pe::ActiveSteps& s) { s.definition = false, s.black_point = false; });
}
void BM_StageStepsWithoutVibrance(benchmark::State& state) {
  adjust_rows(state, [](pe::ActiveSteps& s) { s.definition = false, s.vibrance = false; });
}

}  // namespace adjustment_stages

BENCHMARK(adjustment_stages::BM_StageLuma)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(adjustment_stages::BM_StageSteps)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(adjustment_stages::BM_StageStepsWithDefinition)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(adjustment_stages::BM_StageStepsWithoutTone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(adjustment_stages::BM_StageStepsWithoutBlackPoint)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(adjustment_stages::BM_StageStepsWithoutVibrance)->Unit(benchmark::kMillisecond)->Iterations(5);
