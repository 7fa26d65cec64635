// Frames a second of the tour scan over a 5760 x 2880 H.264 recording, and in
// the same run: ffmpeg decoding the same frames alone (its command line, and
// our reader scaling them to the scan's 1920 x 960), and the flow alone on the
// scan's 960 x 480 frame pairs. BM_ScanAgainstFfmpegDecode takes the scan and
// the command line in turns: decode_ratio = scan time / ffmpeg time over all
// turns, median_ratio the median of the turns' own ratios. The prints' engine,
// which a program starts once, is started before the first turn.
// BM_FramePicturesAgainstSeparateSteps: the processor time of the scan's
// one-pass frame pictures (into kept buffers) against the separate steps they
// replace, in turns on one decoded frame; cpu_ratio = one pass / separate steps.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frame_motion/frame_motion.h"
#include "row_workers/frame_steps.h"
#include "tour/camera_motion_scan.h"
#include "tour/frame_pictures.h"
#include "tour_print/visual_prints.h"
#include "video/native_video.h"

namespace {
namespace fs = std::filesystem;
using namespace lumivora;

constexpr int kFrames = 60;

const std::string& clip() {
  static const std::string path = [] {
    const fs::path p = fs::temp_directory_path() / ("tour-bench-" + std::to_string(::getpid()) + ".mp4");
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=5760x2880:rate=30 -frames:v " +
        std::to_string(kFrames) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + p.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    std::atexit([] { fs::remove(fs::temp_directory_path() / ("tour-bench-" + std::to_string(::getpid()) + ".mp4")); });
    return p.string();
  }();
  return path;
}

void set_rate(benchmark::State& state, std::int64_t frames) {
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Scan(benchmark::State& state) {
  const tour::TourSource source = tour::EquirectSource{clip()};
  std::atomic<bool> cancel{false};
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto analysis = tour::measure_camera_motion(source, cancel, [](models::TourProgress) {});
    if (!analysis) {
      state.SkipWithError(analysis.error().message().c_str());
      return;
    }
    frames += static_cast<std::int64_t>(analysis->rows.size());
  }
  set_rate(state, frames);
}

// Every frame of the clip decoded by ffmpeg and thrown away.
bool ffmpeg_decode() {
  const std::string command = "ffmpeg -nostdin -loglevel error -threads 0 -i '" + clip() + "' -f null -";
  return std::system(command.c_str()) == 0;
}

void BM_FfmpegDecodeAlone(benchmark::State& state) {
  for (auto _ : state)
    if (!ffmpeg_decode()) state.SkipWithError("ffmpeg failed");
  set_rate(state, state.iterations() * kFrames);
}

template <typename F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ScanAgainstFfmpegDecode(benchmark::State& state) {
  const tour::TourSource source = tour::EquirectSource{clip()};
  std::atomic<bool> cancel{false};
  (void)tour_print::tour_print_engine_init();
  double scan_total = 0, decode_total = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    bool ok = true;
    const double scan =
        seconds_of([&] { ok &= bool(tour::measure_camera_motion(source, cancel, [](models::TourProgress) {})); });
    const double decode = seconds_of([&] { ok &= ffmpeg_decode(); });
    if (!ok) {
      state.SkipWithError("the scan or ffmpeg failed");
      return;
    }
    scan_total += scan;
    decode_total += decode;
    ratios.push_back(scan / decode);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["median_ratio"] = ratios[ratios.size() / 2];
  state.counters["scan_fps"] = static_cast<double>(state.iterations() * kFrames) / scan_total;
  state.counters["ffmpeg_fps"] = static_cast<double>(state.iterations() * kFrames) / decode_total;
  state.counters["decode_ratio"] = scan_total / decode_total;
}

void BM_ReaderDecodeAndScale(benchmark::State& state) {
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto reader = video::open_native_video_reader(clip(), std::nullopt, 0, 1920, 960, 0, 0);
    if (!reader) {
      state.SkipWithError(reader.error().message().c_str());
      return;
    }
    std::vector<std::uint8_t> buffer(reader->frame_bytes());
    while (true) {
      auto t = video::read_native_video_frame(*reader, buffer);
      if (!t || !*t) break;
      ++frames;
    }
  }
  set_rate(state, frames);
}

void BM_FlowAlone(benchmark::State& state) {
  // The scan's small pictures of the clip, compared two rows apart as it does.
  std::vector<std::vector<std::uint8_t>> small;
  auto reader = video::open_native_video_reader(clip(), std::nullopt, 0, 1920, 960, 0, 0);
  std::vector<std::uint8_t> buffer(reader->frame_bytes());
  while (small.size() < 12) {
    auto t = video::read_native_video_frame(*reader, buffer);
    if (!t || !*t) break;
    small.push_back(row_workers::halve_picture_rows(buffer, row_workers::PixelLayout::bgra, 1920, 960));
  }
  std::vector<float> flow(960 * 480 * 2);
  std::int64_t pairs = 0;
  for (auto _ : state)
    for (std::size_t i = 2; i < small.size(); i += 2, ++pairs)
      native_motion_flow(small[i - 2].data(), small[i].data(), 960, 480, flow.data(), nullptr, 0);
  // A pair every second frame: frames a second of the scan's flow share.
  set_rate(state, pairs * 2);
}

double processor_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename F>
double processor_seconds_of(F&& f) {
  const double start = processor_seconds();
  f();
  return processor_seconds() - start;
}

void BM_FramePicturesAgainstSeparateSteps(benchmark::State& state) {
  using row_workers::PixelLayout;
  auto reader = video::open_native_video_reader(clip(), std::nullopt, 0, 1920, 960, 0, 0);
  if (!reader) {
    state.SkipWithError(reader.error().message().c_str());
    return;
  }
  std::vector<std::uint8_t> frame(reader->frame_bytes());
  if (auto t = video::read_native_video_frame(*reader, frame); !t || !*t) {
    state.SkipWithError("no frame");
    return;
  }
  constexpr int kRepeats = 20;
  double one_pass = 0, separate = 0;
  // The scan's kept buffers, written over frame after frame.
  std::vector<std::uint8_t> small_picture;
  std::vector<float> small_luma;
  for (auto _ : state) {
    one_pass += processor_seconds_of([&] {
      for (int i = 0; i < kRepeats; ++i)
        benchmark::DoNotOptimize(
            tour::make_frame_pictures(frame, PixelLayout::bgra, 1920, 960, {small_picture, small_luma}));
    });
    separate += processor_seconds_of([&] {
      for (int i = 0; i < kRepeats; ++i) {
        const auto luma = row_workers::luma_rows(frame, PixelLayout::bgra, 1920, 960);
        benchmark::DoNotOptimize(row_workers::sharpness_rows(luma, 1920, 240, 480));
        benchmark::DoNotOptimize(row_workers::halve_luma_rows(luma, 1920, 960));
        benchmark::DoNotOptimize(row_workers::halve_picture_rows(frame, PixelLayout::bgra, 1920, 960));
      }
    });
  }
  const double frames = static_cast<double>(state.iterations() * kRepeats);
  state.counters["one_pass_cpu_ms"] = one_pass / frames * 1e3;
  state.counters["separate_cpu_ms"] = separate / frames * 1e3;
  state.counters["cpu_ratio"] = one_pass / separate;
}

BENCHMARK(BM_ScanAgainstFfmpegDecode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ReaderDecodeAndScale)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_FlowAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FramePicturesAgainstSeparateSteps)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
