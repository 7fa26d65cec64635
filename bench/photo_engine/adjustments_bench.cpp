// The twelve adjustments on an 8192 x 4096 panorama and a 24 MP photo, from
// one thread to all, against a memory-bandwidth floor measured in the same
// run: one plain read-and-write pass over the same buffer with the same
// number of threads. floor_ratio = adjustment time / floor time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <thread>

#include "bench_images.h"
#include "photo_engine/adjustments.h"
#include "photo_engine/row_parallel.h"

namespace {

namespace pe = lumivora::photo_engine;

struct Buffer {
  std::uint32_t width, height;
  std::vector<std::uint8_t> pixels;
};

Buffer& buffer(std::uint32_t width, std::uint32_t height) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, Buffer> cache;
  auto [it, added] = cache.try_emplace({width, height});
  if (added) it->second = {width, height, photo_engine_bench::textured_pixels(width, height)};
  return it->second;
}

// Reads and writes every byte once, split over rows like the pipeline.
void bandwidth_pass(Buffer& b, unsigned threads) {
  const std::size_t row_bytes = std::size_t{b.width} * 4;
  pe::for_each_row_block(b.height, threads, [&](std::uint32_t first, std::uint32_t end) {
    auto* words = reinterpret_cast<std::uint64_t*>(b.pixels.data() + first * row_bytes);
    const std::size_t count = (end - first) * row_bytes / 8;
    for (std::size_t i = 0; i < count; ++i) words[i] ^= 0x0101010101010101ull;
  });
  benchmark::DoNotOptimize(b.pixels.data());
}

double process_cpu_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

// Wall time; `cpu` gains the CPU time of every thread of the process, which
// other work on a shared machine does not inflate.
template <typename F>
double seconds_of(F&& f, double& cpu) {
  const double cpu_start = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  f();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu += process_cpu_seconds() - cpu_start;
  return wall;
}

void run(benchmark::State& state, std::uint32_t width, std::uint32_t height, const PhotoEditAdjustments& a) {
  Buffer& b = buffer(width, height);
  const auto threads = static_cast<unsigned>(state.range(0));
  double adjust_total = 0, floor_total = 0, adjust_cpu = 0, floor_cpu = 0;
  for (auto _ : state) {
    const double floor = seconds_of([&] { bandwidth_pass(b, threads); }, floor_cpu);
    const double adjust =
        seconds_of([&] { pe::apply_adjustments_cpu(b.pixels, b.width, b.height, a, threads); }, adjust_cpu);
    state.SetIterationTime(adjust);
    adjust_total += adjust;
    floor_total += floor;
  }
  const double bytes = static_cast<double>(b.pixels.size()) * state.iterations();
  state.counters["threads"] = threads;
  state.counters["adjust_GBps"] = bytes / adjust_total / 1e9;
  state.counters["floor_GBps"] = 2.0 * bytes / floor_total / 1e9;  // a read and a write per byte
  state.counters["floor_ratio"] = adjust_total / floor_total;
  // The same ratio in CPU time: what the pass costs when the machine is busy.
  state.counters["floor_cpu_ratio"] = adjust_cpu / floor_cpu;
  state.counters["cpu_ms"] = adjust_cpu * 1e3 / static_cast<double>(state.iterations());
  state.counters["Mpixel_per_s"] = bytes / 4.0 / adjust_total / 1e6;
}

const PhotoEditAdjustments kAll{14, 0.35, -30, 25, 8, 12, 5, 10, 18, 9, -6, 35};
const PhotoEditAdjustments kExposureOnly{0, 0.35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void BM_AdjustPanorama8K(benchmark::State& state) { run(state, 8192, 4096, kAll); }
void BM_Adjust24MP(benchmark::State& state) { run(state, 6000, 4000, kAll); }
void BM_ExposureOnlyPanorama8K(benchmark::State& state) { run(state, 8192, 4096, kExposureOnly); }

void thread_counts(benchmark::internal::Benchmark* b) {
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 1; t < all; t *= 2) b->Arg(t);
  b->Arg(all);
}

}  // namespace

BENCHMARK(BM_AdjustPanorama8K)->Apply(thread_counts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Adjust24MP)->Apply(thread_counts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExposureOnlyPanorama8K)
    ->Apply(thread_counts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
