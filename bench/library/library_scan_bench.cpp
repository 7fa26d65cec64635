// The library scan against its floors, each measured in the same run:
// - a rescan of an unchanged library (1,000, 3,000, 20,000 and 100,000 files)
//   against `find` stating every entry of the same tree ("x_floor": rescan
//   time over find's; "x_walk": over a stat walk in this process;
//   "us_per_file" shows how the rescan grows with the library);
// - a first scan with thumbnails of 5,000 small and of 200 large JPEGs
//   against `vipsthumbnail` making 512-pixel thumbnails of the same files.
// Sizes from the environment: LUMIVORA_BENCH_SMALL_PHOTOS (5000),
// LUMIVORA_BENCH_LARGE_PHOTOS (200). Fixtures are made once per run in a
// temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "library/library_scan.h"
#include "turn_figures.h"

using namespace lumivora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumivora::bench::median;
using lumivora::bench::process_cpu_seconds;

namespace {

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

// `count` JPEGs in folders of 250, as cameras and phones lay them out.
void fill_tree(const fs::path& root, std::size_t count, int w, int h) {
  std::vector<std::vector<unsigned char>> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(camera_like_jpeg(w, h, i * 37));
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = root / ("DCIM-" + std::to_string(i / 250));
    if (i % 250 == 0) fs::create_directories(folder);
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
  (void)app_state::open_catalog(
      *lib.state, base / "data", base / "local",
      [](const fs::path& db, const fs::path& cache) { return catalog::init_catalog(db.string(), cache.string()); });
  auto handle = app_state::catalog_handle(*lib.state);
  lib.root_id = catalog::add_library_root(**handle, root.string(), std::nullopt)->id;
  return lib;
}

app_state::TaskHost quiet_host() {
  return {[](std::string_view, std::string_view) { return std::size_t{0}; }, [](std::function<void()> t) { t(); }};
}

// The floor of a rescan: list every folder and stat every entry.
std::size_t stat_walk(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::size_t files = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) files += stat_walk(folder + "/" + entry->d_name);
    else if (S_ISREG(st.st_mode)) ++files;
  }
  ::closedir(dir);
  return files;
}

// The reference of a rescan: `find` stating every entry of the tree, in
// seconds of its whole run, or -1.
double find_seconds(const std::string& folder) {
  const std::string command = "find '" + folder + "' -printf '%s %T@ %p\\n' > /dev/null";
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  return rc == 0 ? seconds_since(start) : -1;
}

void report(benchmark::State& state, std::size_t files, double seconds, double floor_seconds) {
  state.counters["files_per_second"] = benchmark::Counter(static_cast<double>(files) / seconds);
  state.counters["us_per_file"] = benchmark::Counter(seconds * 1e6 / static_cast<double>(files));
  state.counters["floor_files_per_second"] = benchmark::Counter(static_cast<double>(files) / floor_seconds);
  state.counters["x_floor"] = benchmark::Counter(seconds / floor_seconds);
}

// One library per size, scanned once before the rescans are timed.
Library& unchanged_library(std::size_t files) {
  static std::map<std::size_t, Library> libraries;
  auto found = libraries.find(files);
  if (found != libraries.end()) return found->second;
  const auto base = work_folder() / ("unchanged-" + std::to_string(files));
  fill_tree(base / "tree", files, 64, 48);
  auto& lib = libraries.emplace(files, open_library(base / "app", base / "tree")).first->second;
  (void)library::scan_library_root(quiet_host(), *lib.state, lib.root_id, nullptr);
  return lib;
}

void BM_RescanUnchangedAgainstFind(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  auto& lib = unchanged_library(files);
  const std::string tree = (work_folder() / ("unchanged-" + std::to_string(files)) / "tree").string();
  double ours = 0, walks = 0, finds = 0;
  std::vector<double> walk_ratios, cpu_ratios;
  for (auto _ : state) {
    const double floor = find_seconds(tree);
    if (floor < 0) state.SkipWithError("find failed");
    finds += floor;
    auto start = Clock::now();
    double cpu_start = process_cpu_seconds();
    const std::size_t walked = stat_walk(tree);
    const double walk = seconds_since(start);
    const double walk_cpu = process_cpu_seconds() - cpu_start;
    walks += walk;
    start = Clock::now();
    cpu_start = process_cpu_seconds();
    auto scanned = library::scan_library_root(quiet_host(), *lib.state, lib.root_id, nullptr);
    const double seconds = seconds_since(start);
    const double cpu = process_cpu_seconds() - cpu_start;
    ours += seconds;
    walk_ratios.push_back(seconds / walk);
    if (walk_cpu > 0) cpu_ratios.push_back(cpu / walk_cpu);
    state.SetIterationTime(seconds);
    if (!scanned) state.SkipWithError(scanned.error().message().c_str());
    if (walked != files) state.SkipWithError("the walk found another number of files");
  }
  const double turns = static_cast<double>(state.iterations());
  report(state, files, ours / turns, finds / turns);
  state.counters["x_walk"] = benchmark::Counter(ours / walks);
  // The median of each turn's ratio: a turn that met a burst of other work
  // on the machine moves it less than the means. "x_walk_cpu": the same of
  // processor time (the rescan's threads together against the walk's).
  state.counters["x_walk_median"] = benchmark::Counter(median(walk_ratios));
  state.counters["x_walk_cpu"] = benchmark::Counter(median(cpu_ratios));
}

const fs::path& new_photos(const std::string& name, std::size_t count, int w, int h) {
  static std::map<std::string, fs::path> folders;
  auto found = folders.find(name);
  if (found != folders.end()) return found->second;
  auto folder = work_folder() / name;
  fill_tree(folder, count, w, h);
  return folders.emplace(name, folder).first->second;
}

// The same files through `vipsthumbnail` at 512 pixels, one process per 200
// files, as the reference for the decode-and-shrink work.
double vips_thumbnails(const fs::path& folder) {
  const auto out = work_folder() / "vips";
  fs::create_directories(out);
  const std::string cmd = "find '" + folder.string() +
                          "' -name '*.jpg' -print0 | xargs -0 -n 200 vipsthumbnail -s 512 -o '" + out.string() +
                          "/%s.jpg' 2>/dev/null";
  const auto start = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double seconds = seconds_since(start);
  fs::remove_all(out);
  return rc == 0 ? seconds : -1;
}

void first_scan(benchmark::State& state, const std::string& name, std::size_t files, int w, int h) {
  const auto& folder = new_photos(name, files, w, h);
  int round = 0;
  for (auto _ : state) {
    const double floor = vips_thumbnails(folder);
    if (floor < 0) state.SkipWithError("vipsthumbnail failed (is libvips-tools installed?)");
    auto base = work_folder() / (name + "-app-" + std::to_string(round++));
    auto lib = open_library(base, folder);
    const auto start = Clock::now();
    auto scanned = library::scan_library_root(quiet_host(), *lib.state, lib.root_id, nullptr);
    const double seconds = seconds_since(start);
    state.SetIterationTime(seconds);
    report(state, files, seconds, floor);
    if (!scanned) state.SkipWithError(scanned.error().message().c_str());
    fs::remove_all(base);
  }
}

void BM_FirstScanSmallAgainstVipsthumbnail(benchmark::State& state) {
  first_scan(state, "small", env_count("LUMIVORA_BENCH_SMALL_PHOTOS", 5000), 640, 480);
}
void BM_FirstScanLargeAgainstVipsthumbnail(benchmark::State& state) {
  first_scan(state, "large", env_count("LUMIVORA_BENCH_LARGE_PHOTOS", 200), 4000, 3000);
}

// A small library's rescan lasts milliseconds: more turns steady its median.
BENCHMARK(BM_RescanUnchangedAgainstFind)->Arg(1000)->UseManualTime()->Iterations(101)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RescanUnchangedAgainstFind)
    ->Arg(3000)
    ->Arg(20000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstScanSmallAgainstVipsthumbnail)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstScanLargeAgainstVipsthumbnail)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(work_folder());
  return 0;
}
