// The tour scan of a 20 s 5760 x 2880 walk-through against ffmpeg decoding the
// same file alone, in turns: wall_ratio = scan time / ffmpeg time and
// cpu_ratio = the scan's processor time / ffmpeg's, each the median of the
// turns' own ratios. The clip is rendered once through the walk-clip room at
// 1440 x 720, brought up to 5760 x 2880 and kept beside the benchmark (the
// first run takes a few minutes more). The prints' engine, which a program
// starts once, is started before the first turn.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tour/camera_motion_scan.h"
#include "tour_print/visual_prints.h"
#include "walk_clip.h"

namespace {
namespace fs = std::filesystem;
using namespace lumivora;

const fs::path kClip = fs::path(LUMIVORA_BENCH_DIR) / "walk-5760x2880-20s.mp4";

// A still start, a walk, a slow turn on the move, a walk and a still end.
bool make_clip() {
  if (fs::exists(kClip)) return true;
  const fs::path small = fs::path(LUMIVORA_BENCH_DIR) / "walk-1440.mp4";
  const auto rendered =
      tour::testing::render_walk_clip(small, {{2, 0, 0}, {6, 0, 1.5}, {4, 30, 0.5}, {6, 0, 1.5}, {2, 0, 0}}, 1440);
  if (rendered.frames != 600) return false;
  const fs::path partial = kClip.string() + ".part.mp4";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + small.string() +
                              "' -vf scale=5760:2880:flags=bicubic -c:v libx264 -preset veryfast -crf 14 -g 30 "
                              "-pix_fmt yuv420p '" +
                              partial.string() + "'";
  const bool made = std::system(command.c_str()) == 0;
  fs::remove(small);
  if (made) fs::rename(partial, kClip);
  return made;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double processor_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Spent {
  double wall = 0, processor = 0;
};

// Wall and processor time of f: this process's, or its waited-for children's.
template <typename F>
Spent spent_on(int who, F&& f) {
  const double cpu = processor_seconds(who);
  const auto start = std::chrono::steady_clock::now();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processor_seconds(who) - cpu};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_WalkScanAgainstFfmpegDecode(benchmark::State& state) {
  if (!make_clip()) {
    state.SkipWithError("the walk-through could not be made");
    return;
  }
  const tour::TourSource source = tour::EquirectSource{kClip.string()};
  const std::string decode = "ffmpeg -nostdin -loglevel error -threads 0 -i '" + kClip.string() + "' -f null -";
  std::atomic<bool> cancel{false};
  (void)tour_print::tour_print_engine_init();
  std::vector<double> wall_ratios, cpu_ratios;
  Spent scan_total, decode_total;
  for (auto _ : state) {
    bool ok = true;
    const Spent scan = spent_on(
        RUSAGE_SELF, [&] { ok &= bool(tour::measure_camera_motion(source, cancel, [](models::TourProgress) {})); });
    const Spent bare = spent_on(RUSAGE_CHILDREN, [&] { ok &= std::system(decode.c_str()) == 0; });
    if (!ok) {
      state.SkipWithError("the scan or ffmpeg failed");
      return;
    }
    wall_ratios.push_back(scan.wall / bare.wall);
    cpu_ratios.push_back(scan.processor / bare.processor);
    scan_total.wall += scan.wall, scan_total.processor += scan.processor;
    decode_total.wall += bare.wall, decode_total.processor += bare.processor;
  }
  const auto turns = static_cast<double>(state.iterations());
  state.counters["wall_ratio"] = median(wall_ratios);
  state.counters["cpu_ratio"] = median(cpu_ratios);
  state.counters["scan_s"] = scan_total.wall / turns;
  state.counters["scan_cpu_s"] = scan_total.processor / turns;
  state.counters["ffmpeg_s"] = decode_total.wall / turns;
  state.counters["ffmpeg_cpu_s"] = decode_total.processor / turns;
}

BENCHMARK(BM_WalkScanAgainstFfmpegDecode)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
