// Batch export of 20 edited 8192 x 4096 panoramas into a folder: the whole job
// (renditions rendered, staged, published under free names) against the bare
// engine render of the same files with the same adjustments, in photos per
// second; and the edited-image render of the 20 files by 1, 2, 4 ... workers
// side by side, which bounds what more export workers could gain.
// LUMIVORA_BENCH_PHOTOS and LUMIVORA_BENCH_WIDTH make a smaller run on a busy
// machine. The fixture is made once in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/edit_commit.h"
#include "catalog/edit_state.h"
#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "library/photo_import.h"
#include "platform/uuid_text.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/batch_export.h"
#include "photo_edit/composition.h"
#include "photo_engine/engine.h"

using namespace lumivora;
namespace fs = std::filesystem;

namespace {

// An unset variable, text that atoi reads as 0 and a negative number all give the fallback, so
// "abc", "0" and "-5" leave the default, while "12x" counts as 12.
unsigned setting(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? unsigned(std::atoi(text)) : fallback;
}

const unsigned kPhotos = setting("LUMIVORA_BENCH_PHOTOS", 20);
const unsigned kWidth = setting("LUMIVORA_BENCH_WIDTH", 8192);

// Writes a 2:1 JPEG of smooth gradients with fine noise. The same seed and width give the same
// pixels, so runs compare like with like.
void write_panorama(const fs::path& path, unsigned seed) {
  const unsigned w = kWidth, h = kWidth / 2;
  // The product is widened to size_t before multiplying; at the default width it is 8192 * 4096 *
  // 3 = 100,663,296 bytes.
  std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
  std::mt19937 noise(seed);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      auto* p = &rgb[(std::size_t(y) * w + x) * 3];
      // The sums stay within a byte: red reaches at most 60 + 119 + 7 = 186, green 90 + 79 + 7 =
      // 176 and blue 130 + 31 = 161, so the casts cut nothing off.
      p[0] = static_cast<unsigned char>(60 + x * 120 / w + (noise() & 7));
      p[1] = static_cast<unsigned char>(90 + y * 80 / h + (noise() & 7));
      p[2] = static_cast<unsigned char>(130 + ((x ^ y ^ seed) & 31));
    }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // The zero pitch means rows packed without padding. As jpeg starts null, the library allocates
  // the output itself, which is why it is released with tjFree.
  tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &jpeg, &size, TJSAMP_420, 92, 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(jpeg), static_cast<std::streamsize>(size));
  tjFree(jpeg);
  tjDestroy(tj);
}

models::PhotoEditAdjustments edit_values() {
  models::PhotoEditAdjustments a;
  a.exposure = 0.4;
  a.contrast = 15;
  a.saturation = 10;
  a.definition = 20;
  return a;
}

struct Fixture {
  // The random suffix keeps two runs on one machine out of each other's folder, which the
  // destructor removes whole.
  fs::path folder = fs::temp_directory_path() / ("lumivora-batch-bench-" + std::to_string(std::random_device{}()));
  std::shared_ptr<app_state::NativeState> state = std::make_shared<app_state::NativeState>();
  std::vector<std::string> photo_ids;
  std::vector<fs::path> files;
  // Counted across all benchmarks and never reset, so each output folder gets a new name, such as
  // batch-0 and then bare-1, and no round meets an earlier round's files.
  int round = 0;

  const catalog::Catalog& catalog() { return **app_state::catalog_handle(*state); }

  Fixture() {
    fs::create_directories(folder / "pictures");
    (void)app_state::open_catalog(
        *state, folder / "data", folder / "local",
        [](const fs::path& db, const fs::path& cache) { return catalog::init_catalog(db.string(), cache.string()); });
    auto root = catalog::add_library_root(catalog(), (folder / "pictures").string(), std::nullopt).value();
    for (unsigned i = 0; i < kPhotos; ++i) {
      const auto name = "pano-" + std::to_string(i) + ".jpg";
      // files and photo_ids grow in step, so one index names the same photo in both; the worker
      // benchmark relies on this.
      files.push_back(folder / "pictures" / name);
      write_panorama(files.back(), i);
      photo_ids.push_back(
          library::import_photo(catalog(), root.id, name, files.back().string(), platform::new_uuid()).value());
    }
    commit_new_revisions();
  }
  ~Fixture() {
    // The error_code overload reports a failed removal instead of throwing, which a destructor
    // must not do.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // A new revision of every edit, so the next job renders its renditions afresh.
  void commit_new_revisions() {
    for (const auto& id : photo_ids) {
      auto photo = catalog::get_photo(catalog(), id).value();
      catalog::EditCommitInput input;
      input.photo_id = id;
      input.fingerprint = photo.fingerprint;
      // Read again on each pass, because the previous pass left a newer revision behind.
      input.expected_revision = catalog::get_photo_edit_revision(catalog(), id, photo.fingerprint).value();
      input.engine_version = std::string(photo_edit::kNativeEngine);
      input.auto_baseline_json = photo_edit::empty_auto_recipe_json();
      input.adjustments = edit_values();
      (void)catalog::commit_photo_edit(catalog(), input).value();
    }
  }

  fs::path fresh_folder(const char* kind) {
    auto out = folder / (std::string(kind) + "-" + std::to_string(round++));
    fs::create_directories(out);
    return out;
  }
};

Fixture& fixture() {
  // Built on the first call and shared by the benchmarks. Each of them calls this before its loop,
  // so the slow making of photos and catalog stays out of the timing.
  static Fixture f;
  return f;
}

void count_photos(benchmark::State& bench) {
  // kIsRate divides the total by the elapsed time: 20 photos in one iteration of 10 seconds give 2
  // photos per second.
  bench.counters["photos_per_second"] =
      benchmark::Counter(double(kPhotos) * double(bench.iterations()), benchmark::Counter::kIsRate);
  bench.counters["photos"] = kPhotos;
}

void BM_BatchExport(benchmark::State& bench) {
  Fixture& f = fixture();
  // This host runs a job at once on the calling thread, so work handed to it has ended before the
  // call returns and falls inside the timed part.
  const app_state::TaskHost host{[](std::string_view, std::string_view) { return std::size_t{1}; },
                                 [](std::function<void()> job) { job(); }};
  for (auto _ : bench) {
    // Only the run itself is timed. The edits are committed before the selection is validated, and
    // the job is stored before the run, which finds it by its id.
    bench.PauseTiming();
    f.commit_new_revisions();
    const auto out = f.fresh_folder("batch");
    auto items = photo_edit::validate_batch_export_selection(*f.state, f.photo_ids).value();
    auto job = photo_edit::new_batch_export_job(out.string(), "jpeg", std::move(items));
    (void)photo_edit::store_batch_export(*f.state, job, out.string());
    bench.ResumeTiming();
    if (auto done = photo_edit::run_batch_export(host, *f.state, job.id); !done)
      bench.SkipWithError(done.error().message().c_str());
    // A run can return without an error while single items failed, so the completed count is
    // checked as well.
    if (photo_edit::get_batch_export(*f.state).value()->completed != kPhotos) bench.SkipWithError("items failed");
  }
  count_photos(bench);
}

void BM_BareEngineRender(benchmark::State& bench) {
  Fixture& f = fixture();
  const auto values = photo_edit::engine_values(edit_values());
  for (auto _ : bench) {
    const auto out = f.fresh_folder("bare");
    for (const auto& file : f.files) {
      // One file after another on this thread, straight from the source JPEG with no catalog
      // involved.
      auto size = photo_engine::photo_engine_render(file, file, out / file.filename(), "jpeg", 0, std::nullopt, values);
      if (!size) bench.SkipWithError(size.error().c_str());
    }
  }
  count_photos(bench);
}

// The edited-image render of the 20 files shared out over `range(0)` workers.
void BM_EditedRenderWorkers(benchmark::State& bench) {
  Fixture& f = fixture();
  const auto workers = unsigned(bench.range(0));
  for (auto _ : bench) {
    const auto out = f.fresh_folder("workers");
    std::atomic<unsigned> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::jthread> threads;
    for (unsigned w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        // Each fetch of next hands an index to exactly one worker, so a quick worker takes more
        // photos. With 20 photos and 4 workers, the values 20 to 23 end the four loops.
        for (unsigned i = next++; i < kPhotos; i = next++) {
          models::PhotoEditDocument document;
          document.tone.adjustments = edit_values();
          auto size = photo_edit::render_edited_image(
              f.catalog(), {f.files[i].string(), (out / f.files[i].filename()).string(), "jpeg", 0},
              {std::nullopt, edit_values()}, document, {f.photo_ids[i], "", std::nullopt}, true);
          if (!size) failed = true;
        }
      });
    // Destroying the jthreads joins them, so every render has ended before failed is read.
    threads.clear();
    if (failed) bench.SkipWithError("a render failed");
  }
  count_photos(bench);
  bench.counters["workers"] = workers;
}

BENCHMARK(BM_BatchExport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BareEngineRender)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
// Wall-clock time is used because the rendering happens on worker threads, which the main thread's
// processor time would miss.
BENCHMARK(BM_EditedRenderWorkers)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
