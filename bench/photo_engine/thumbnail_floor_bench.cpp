// A 512-pixel thumbnail against its floor: libjpeg-turbo decoding the same
// file at 1/8 scale from a stdio source into one reused row (read, entropy
// decode and the DCT-domain reduction, nothing else). Each turn runs in a
// fresh child process, as an import meets memory it has not touched yet, and
// turns alternate so load on the machine falls on both alike. The counters
// give medians of wall and processor time and of minor page faults a turn,
// and "x_decode", the thumbnail's processor time over the floor's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "bench_images.h"
#include "photo_engine/color.h"
#include "photo_engine/engine.h"

namespace {

namespace pe = lumivora::photo_engine;

struct Turn {
  double wall = 0, cpu = 0, faults = 0;
  bool ok = false;
};

// Runs `work` in a child process; its time, processor time and page faults.
template <typename Work>
Turn in_child(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  Turn turn;
  turn.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  turn.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  turn.faults = static_cast<double>(usage.ru_minflt);
  turn.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return turn;
}

bool scaled_decode(const std::filesystem::path& source, std::vector<JSAMPLE>& row) {
  std::FILE* file = std::fopen(source.c_str(), "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = 8;
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  row.resize(std::size_t{cinfo.output_width} * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void against_scaled_decode(benchmark::State& state, const std::filesystem::path& source) {
  const auto out = photo_engine_bench::bench_folder() / "thumbnail-floor.jpg";
  std::vector<JSAMPLE> row;
  std::vector<Turn> ours, floor;
  bool ok = scaled_decode(source, row);  // warms the page cache for both
  // The program opens its colour library once, at its first render; so do the children's parent.
  ok = ok && !pe::srgb_profile().empty();
  for (auto _ : state) {
    ours.push_back(in_child([&] {
      return pe::photo_engine_render(source, std::nullopt, out, "jpeg", 512, std::nullopt, PhotoEditAdjustments{})
          .has_value();
    }));
    floor.push_back(in_child([&] { return scaled_decode(source, row); }));
    ok = ok && ours.back().ok && floor.back().ok;
    state.SetIterationTime(ours.back().wall);
  }
  if (!ok) state.SkipWithError("a decode or render failed");
  auto pick = [](const std::vector<Turn>& turns, double Turn::*field) {
    std::vector<double> values;
    for (const Turn& t : turns) values.push_back(t.*field);
    return median(values);
  };
  state.counters["engine_ms"] = pick(ours, &Turn::wall) * 1e3;
  state.counters["decode_ms"] = pick(floor, &Turn::wall) * 1e3;
  state.counters["engine_cpu_ms"] = pick(ours, &Turn::cpu) * 1e3;
  state.counters["decode_cpu_ms"] = pick(floor, &Turn::cpu) * 1e3;
  state.counters["engine_faults"] = pick(ours, &Turn::faults);
  state.counters["decode_faults"] = pick(floor, &Turn::faults);
  state.counters["x_decode"] = pick(ours, &Turn::cpu) / pick(floor, &Turn::cpu);
}

void BM_Thumbnail24MPAgainstScaledDecode(benchmark::State& state) {
  against_scaled_decode(state, photo_engine_bench::photo_24mp());
}
void BM_ThumbnailPanorama8KAgainstScaledDecode(benchmark::State& state) {
  against_scaled_decode(state, photo_engine_bench::panorama_8k());
}

}  // namespace

BENCHMARK(BM_Thumbnail24MPAgainstScaledDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_ThumbnailPanorama8KAgainstScaledDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
