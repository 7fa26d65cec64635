// Thumbnails (512 px) and display images (up to 16384 px) from a 24 MP photo
// and an 8K x 4K panorama, next to `vips thumbnail` on the same files in the
// same run. Each side runs in a child process so its peak memory (maximum
// resident set) is its own; the counters give both times, their ratio and
// both peaks. vips's time includes its process start and library loading,
// reported separately as vips_startup_ms.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_images.h"
#include "photo_engine/engine.h"

extern char** environ;

namespace {

namespace pe = lumivora::photo_engine;
using photo_engine_bench::bench_folder;

struct RunResult {
  double seconds = 0;
  double peak_mb = 0;
  bool ok = false;
};

RunResult finish_child(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  RunResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_mb = usage.ru_maxrss / 1024.0;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// The engine's render of one derivative in a fresh child process.
RunResult run_engine(const std::filesystem::path& source, std::uint32_t edge) {
  const auto out = bench_folder() / ("engine-" + std::to_string(edge) + ".jpg");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const auto size = pe::photo_engine_render(source, source, out, "jpg", edge, std::nullopt, PhotoEditAdjustments{});
    _exit(size ? 0 : 1);
  }
  return finish_child(pid, start);
}

RunResult run_vips(const std::filesystem::path& source, std::uint32_t edge) {
  const std::string out = (bench_folder() / ("vips-" + std::to_string(edge) + ".jpg")).string() + "[Q=92]";
  const std::string size = std::to_string(edge) + ">";  // never enlarge, as the engine
  std::vector<std::string> args = {"vips", "thumbnail", source.string(), out, size};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "vips", nullptr, nullptr, argv.data(), environ) != 0) return {};
  return finish_child(pid, start);
}

double vips_startup_seconds() {
  static const double seconds = [] {
    const auto tiny = bench_folder() / "tiny.jpg";
    // A 16 x 16 render through the engine gives vips a tiny input.
    (void)pe::photo_engine_render(photo_engine_bench::photo_24mp(), std::nullopt, tiny, "jpg", 16, std::nullopt,
                                  PhotoEditAdjustments{});
    double best = 1e9;
    for (int i = 0; i < 3; ++i) best = std::min(best, run_vips(tiny, 8).seconds);
    return best;
  }();
  return seconds;
}

void side_by_side(benchmark::State& state, const std::filesystem::path& source, std::uint32_t edge) {
  double engine_total = 0, vips_total = 0, engine_peak = 0, vips_peak = 0;
  int runs = 0;
  bool ok = true;
  for (auto _ : state) {
    const RunResult engine = run_engine(source, edge);
    const RunResult vips = run_vips(source, edge);
    ok = ok && engine.ok && vips.ok;
    state.SetIterationTime(engine.seconds);
    engine_total += engine.seconds;
    vips_total += vips.seconds;
    engine_peak = std::max(engine_peak, engine.peak_mb);
    vips_peak = std::max(vips_peak, vips.peak_mb);
    ++runs;
  }
  if (!ok) state.SkipWithError("a render failed (is `vips` installed?)");
  state.counters["engine_ms"] = engine_total / runs * 1e3;
  state.counters["vips_ms"] = vips_total / runs * 1e3;
  state.counters["vips_startup_ms"] = vips_startup_seconds() * 1e3;
  state.counters["vips_over_engine"] = vips_total / engine_total;
  state.counters["engine_peak_MB"] = engine_peak;
  state.counters["vips_peak_MB"] = vips_peak;
}

void BM_Thumbnail24MP(benchmark::State& state) { side_by_side(state, photo_engine_bench::photo_24mp(), 512); }
void BM_Display24MP(benchmark::State& state) { side_by_side(state, photo_engine_bench::photo_24mp(), 16384); }
void BM_ThumbnailPanorama8K(benchmark::State& state) { side_by_side(state, photo_engine_bench::panorama_8k(), 512); }
void BM_DisplayPanorama8K(benchmark::State& state) { side_by_side(state, photo_engine_bench::panorama_8k(), 16384); }

}  // namespace

BENCHMARK(BM_Thumbnail24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Display24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThumbnailPanorama8K)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DisplayPanorama8K)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
