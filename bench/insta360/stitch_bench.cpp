// One 2 x 3040 x 3040 lens pair (the size of the camera's photos) stitched into
// a 6080 x 3040 panorama, and the same output made by cv::remap with bilinear
// sampling from precomputed maps: the floor of any per-pixel lookup. Both take
// the same thread count; remap_ratio = stitch time / remap time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "insp_fixture.h"
#include "insta360_photo/insp_photo.h"
#include "insta360_photo/stitching.h"

namespace {

using namespace lumivora::insta360_photo;

constexpr std::uint32_t kTile = 3040;

// Each member is initialised from those above it (setup, picture, lenses, seam), so the order of
// declaration must stay.
struct Pair {
  insp_fixture::LensSetup setup{.tile = kTile};
  RgbImage picture = insp_fixture::render_dual_fisheye(setup);
  std::vector<FisheyeLens> lenses =
      *lumivora::video::parse_lens_description(insp_fixture::lens_description(setup), std::nullopt);
  StitchSeam seam = fit_stitch_seam(picture, lenses);
};

// Rendered and fitted on the first call, then shared by every thread count, so this cost stays out
// of the timed loop.
const Pair& pair() {
  static const Pair p;
  return p;
}

// Maps from every output pixel to the lens pixel that sees it best.
std::pair<cv::Mat, cv::Mat> remap_maps(const Pair& p) {
  cv::Mat map_x(kTile, 2 * kTile, CV_32FC1), map_y(kTile, 2 * kTile, CV_32FC1);
  for (std::uint32_t r = 0; r < kTile; ++r)
    for (std::uint32_t c = 0; c < 2 * kTile; ++c) {
      const auto d = insp_fixture::equirect_direction(c, r, 2 * kTile, kTile);
      const auto a = lumivora::video::project_ray_to_lens(p.lenses[0], d, 0.5);
      const auto b = lumivora::video::project_ray_to_lens(p.lenses[1], d, 0.5);
      // On a tie lens 0 is taken.
      const bool first = a.Z >= b.Z;
      const auto& hit = first ? a : b;
      // cv::remap puts pixel centres at whole numbers, hence the half pixel taken off. The second
      // lens's tile lies to the right of the first: a `u` of 0.5 gives 1519.5 in the first and
      // 4559.5 in the second.
      map_x.at<float>(r, c) = static_cast<float>(hit.u * kTile - 0.5 + (first ? 0 : kTile));
      map_y.at<float>(r, c) = static_cast<float>(hit.v * kTile - 0.5);
    }
  return {map_x, map_y};
}

template <typename F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StitchBesideRemap(benchmark::State& state) {
  const Pair& p = pair();
  static const auto maps = remap_maps(p);
  const auto threads = static_cast<unsigned>(state.range(0));
  cv::setNumThreads(static_cast<int>(threads));
  // Wraps the picture's pixels without copying them. The cast is needed because cv::Mat takes a
  // mutable pointer; remap only reads its source.
  const cv::Mat source(static_cast<int>(p.picture.height), static_cast<int>(p.picture.width), CV_8UC3,
                       const_cast<std::uint8_t*>(p.picture.pixels.data()));
  cv::Mat remapped;
  double stitch_total = 0, remap_total = 0, fit_total = 0;
  for (auto _ : state) {
    // This seam is fitted for its time alone; the render below uses the one kept in `p`.
    const double fit = seconds_of([&] { benchmark::DoNotOptimize(fit_stitch_seam(p.picture, p.lenses, threads)); });
    const double stitch = seconds_of([&] {
      auto out = render_stitched_rows(p.picture, p.lenses, insp_fixture::kIdentity, p.seam, 2 * kTile, kTile, threads);
      benchmark::DoNotOptimize(out.pixels.data());
    });
    const double remap = seconds_of([&] { cv::remap(source, remapped, maps.first, maps.second, cv::INTER_LINEAR); });
    // The reported time is fit plus render. The remap shows only in the counters, and remap_ratio
    // leaves the fit out.
    state.SetIterationTime(fit + stitch);
    stitch_total += stitch;
    remap_total += remap;
    fit_total += fit;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["fit_ms"] = fit_total / n * 1e3;
  state.counters["render_ms"] = stitch_total / n * 1e3;
  state.counters["remap_ms"] = remap_total / n * 1e3;
  state.counters["remap_ratio"] = stitch_total / remap_total;
  // n / stitch_total is one over the mean render time: 18.48 million pixels in a mean of 0.1 s
  // give about 185.
  state.counters["Mpixel_per_s"] = 2.0 * kTile * kTile * n / stitch_total / 1e6;
}

// The whole photo: file read, decode, fit, render, encode and write.
void BM_StitchPhotoFile(benchmark::State& state) {
  // The input is encoded and written once, before the loop, so only the stitching of the file is
  // timed.
  static const std::string path = [] {
    const std::string p = std::filesystem::temp_directory_path() / "lumivora-bench-photo.insp";
    insp_fixture::write_insp(p, {.lenses = {.tile = kTile}, .quality = 92});
    return p;
  }();
  const std::string out = std::filesystem::temp_directory_path() / "lumivora-bench-photo.jpg";
  for (auto _ : state) {
    auto done = insta360_stitch_photo(path, out);
    if (!done) state.SkipWithError(done.error().message().c_str());
  }
  std::filesystem::remove(out);
}

void thread_counts(benchmark::internal::Benchmark* b) {
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  // Doubles while below `all`, which is then added once: 12 cores give 1, 2, 4, 8, 12 and 8 cores
  // give 1, 2, 4, 8.
  for (unsigned t = 1; t < all; t *= 2) b->Arg(t);
  b->Arg(all);
}

}  // namespace

// UseManualTime makes the library report what SetIterationTime was given; without it the remap
// would be counted too.
BENCHMARK(BM_StitchBesideRemap)->Apply(thread_counts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StitchPhotoFile)->Unit(benchmark::kMillisecond)->Iterations(2);
