// Files per second of the library scan. Sizes from the environment:
// LUMIVORA_BENCH_NEW_PHOTOS (2000 new 12-MP JPEGs) and
// LUMIVORA_BENCH_UNCHANGED (100000 unchanged files). Fixtures are made once
// per run in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "library/library_scan.h"

using namespace lumivora;
namespace fs = std::filesystem;

namespace {

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

const fs::path& work_folder() {
  static const fs::path path = [] {
    auto p = fs::temp_directory_path() / ("lumivora-scan-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

// A smooth picture with some texture, so the JPEG has a camera-like size.
std::vector<unsigned char> camera_like_jpeg(int w, int h, int seed) {
  std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
  std::mt19937 noise(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = &rgb[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>((x * 255 / w + seed) & 0xFF);
      p[1] = static_cast<unsigned char>(y * 255 / h);
      p[2] = static_cast<unsigned char>(((x ^ y) & 0x3F) + (noise() & 0x0F));
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  std::vector<unsigned char> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

void fill_folder(const fs::path& folder, std::size_t count, int w, int h) {
  fs::create_directories(folder);
  // A few distinct pictures, copied: the scan reads every file in full anyway.
  std::vector<std::vector<unsigned char>> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(camera_like_jpeg(w, h, i * 37));
  for (std::size_t i = 0; i < count; ++i) {
    std::ofstream out(folder / ("IMG_" + std::to_string(i) + ".jpg"), std::ios::binary);
    const auto& p = pictures[i % pictures.size()];
    out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
}

struct Library {
  std::shared_ptr<app_state::NativeState> state = std::make_shared<app_state::NativeState>();
  std::string root_id;
};

Library open_library(const fs::path& base, const fs::path& root) {
  Library lib;
  (void)app_state::open_catalog(*lib.state, base / "data", base / "local",
                                [](const fs::path& db, const fs::path& cache) {
                                  return catalog::init_catalog(db.string(), cache.string());
                                });
  auto handle = app_state::catalog_handle(*lib.state);
  lib.root_id = catalog::add_library_root(**handle, root.string(), std::nullopt)->id;
  return lib;
}

app_state::TaskHost quiet_host() {
  return {[](std::string_view, std::string_view) { return std::size_t{0}; }, [](std::function<void()> t) { t(); }};
}

void report(benchmark::State& state, std::size_t files, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["files_per_second"] = benchmark::Counter(static_cast<double>(files) / seconds);
}

const fs::path& new_photos() {
  static const fs::path folder = [] {
    auto f = work_folder() / "new";
    fill_folder(f, env_count("LUMIVORA_BENCH_NEW_PHOTOS", 2000), 4000, 3000);
    return f;
  }();
  return folder;
}

void BM_FirstScanWithThumbnails(benchmark::State& state) {
  const std::size_t files = env_count("LUMIVORA_BENCH_NEW_PHOTOS", 2000);
  const auto& folder = new_photos();
  int round = 0;
  for (auto _ : state) {
    auto base = work_folder() / ("first-" + std::to_string(round++));
    auto lib = open_library(base, folder);
    auto start = std::chrono::steady_clock::now();
    auto scanned = library::scan_library_root(quiet_host(), *lib.state, lib.root_id, nullptr);
    report(state, files, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!scanned) state.SkipWithError(scanned.error().c_str());
    fs::remove_all(base);
  }
}

// The same files through `vipsthumbnail` at 512 pixels, one process per
// batch of files, as a reference for the decode-and-shrink work.
void BM_VipsThumbnailSameFiles(benchmark::State& state) {
  const std::size_t files = env_count("LUMIVORA_BENCH_NEW_PHOTOS", 2000);
  const auto& folder = new_photos();
  const auto out = work_folder() / "vips";
  for (auto _ : state) {
    fs::create_directories(out);
    const std::string cmd = "find '" + folder.string() + "' -name '*.jpg' -print0 | xargs -0 -n 200 vipsthumbnail -s 512 -o '" +
                            out.string() + "/%s.jpg' 2>/dev/null";
    auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    report(state, files, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (rc != 0) state.SkipWithError("vipsthumbnail failed");
    fs::remove_all(out);
  }
}

void BM_RescanUnchanged(benchmark::State& state) {
  const std::size_t files = env_count("LUMIVORA_BENCH_UNCHANGED", 100000);
  const auto folder = work_folder() / "unchanged";
  fill_folder(folder, files, 64, 48);
  auto lib = open_library(work_folder() / "unchanged-app", folder);
  if (auto first = library::scan_library_root(quiet_host(), *lib.state, lib.root_id, nullptr); !first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto scanned = library::scan_library_root(quiet_host(), *lib.state, lib.root_id, nullptr);
    report(state, files, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!scanned) state.SkipWithError(scanned.error().c_str());
  }
}

BENCHMARK(BM_FirstScanWithThumbnails)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_VipsThumbnailSameFiles)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RescanUnchanged)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(work_folder());
  return 0;
}
