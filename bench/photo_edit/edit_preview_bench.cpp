// Editor latency on an 8192 x 4096 panorama, each measured from the request to
// the event the page waits for: one slider change's 2048-pixel preview
// ("photo:edit-preview-rendered") and one restart of both filmstrips
// ("photo:edit-filmstrips-rendered"). Beside them, in the same run, the bare
// engine renders of the same sizes from the same source files: what the
// session, composition and publication add is the difference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <random>
#include <thread>

#include "app_state/native_state.h"
#include "bench_images.h"
#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "library/photo_import.h"
#include "platform/uuid_text.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/filmstrips.h"
#include "photo_edit/session_opening.h"
#include "photo_engine/engine.h"

using namespace lumivora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by the session's preview and the bare engine render, so that the two times compare the
// same output size.
constexpr std::uint32_t kPreviewEdge = 2048;
constexpr std::uint32_t kTile = 80;

// Events with the time they were emitted; background work on its own threads.
class TimedHost {
 public:
  // Destroying a std::thread that was not joined would terminate the program.
  ~TimedHost() { join(); }
  // Both callbacks keep `this`, so the TimedHost must outlive every job started through it. The
  // name and payload are views and are copied into strings. The time is taken at the emission,
  // under the lock.
  app_state::TaskHost host() {
    return {[this](std::string_view name, std::string_view payload) {
              std::lock_guard hold(mutex_);
              events_.push_back({std::string(name), std::string(payload), Clock::now()});
              arrived_.notify_all();
              return std::size_t{1};
            },
            [this](std::function<void()> job) {
              std::lock_guard hold(mutex_);
              threads_.emplace_back(std::move(job));
            }};
  }
  // When the event `name` whose payload holds `generation` was emitted.
  Clock::time_point wait_for(const std::string& name, const std::string& generation) {
    // Events stay listed until join() clears them, so one that was emitted before this call is
    // still found. The result is the time of emission, not of waking up. There is no time limit:
    // call it only after the request was accepted.
    std::unique_lock hold(mutex_);
    for (;;) {
      for (const auto& e : events_)
        if (e.name == name && e.payload.find(generation) != std::string::npos) return e.at;
      arrived_.wait(hold);
    }
  }
  // Takes the threads in batches, because a running job may start further ones. The lock is
  // released before joining, since jobs need it to emit or to start work; holding it would
  // deadlock. The recorded events are dropped as well, so wait_for has to come first.
  void join() {
    for (;;) {
      std::vector<std::thread> running;
      {
        std::lock_guard hold(mutex_);
        running.swap(threads_);
        events_.clear();
      }
      if (running.empty()) return;
      for (auto& t : running) t.join();
    }
  }

 private:
  struct Event {
    std::string name, payload;
    Clock::time_point at;
  };
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Event> events_;
  std::vector<std::thread> threads_;
};

struct Fixture {
  fs::path folder = fs::temp_directory_path() / ("lumivora-edit-bench-" + std::to_string(std::random_device{}()));
  std::shared_ptr<app_state::NativeState> state = std::make_shared<app_state::NativeState>();
  TimedHost timed;
  std::string photo_id, session_id, source;
  models::PhotoEditDraft draft;  // the neutral draft of a fresh session

  // Each value() throws on an error, so a failed setup ends the run instead of giving figures
  // without a session.
  Fixture() {
    fs::create_directories(folder / "pictures");
    source = (folder / "pictures" / "pano.jpg").string();
    fs::copy_file(photo_engine_bench::panorama_8k(), source);  // 8192 x 4096
    (void)app_state::open_catalog(
        *state, folder / "data", folder / "local",
        [](const fs::path& db, const fs::path& cache) { return catalog::init_catalog(db.string(), cache.string()); });
    auto& catalog = **app_state::catalog_handle(*state);
    auto root = catalog::add_library_root(catalog, (folder / "pictures").string(), std::nullopt).value();
    photo_id = library::import_photo(catalog, root.id, "pano.jpg", source, platform::new_uuid()).value();
    auto session = photo_edit::begin_edit_session(timed.host(), state, photo_id).value();
    session_id = session.id;
    // Waiting here keeps the session's opening work out of the first measurement.
    timed.join();  // the spatial base prewarm and the first filmstrips
  }
  // Jobs may still use the files, so they are joined before the folders go. The error_code
  // overloads report a failed removal without throwing, which in a destructor would terminate the
  // program.
  ~Fixture() {
    timed.join();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(photo_engine_bench::bench_folder(), ignored);
  }

  // The file the filmstrip task renders from: the thumbnail when it has one.
  std::string filmstrip_source() {
    auto thumb = catalog::resolve_photo_asset(**app_state::catalog_handle(*state), photo_id, "thumbnail");
    return thumb && fs::is_regular_file(*thumb) ? *thumb : source;
  }
};

// Built at the first call, before that benchmark's timed loop, and then shared by all four, so
// they work on the same photo and session. It is destroyed after main returns.
Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

void BM_PreviewOfOneSliderChange(benchmark::State& bench) {
  Fixture& f = fixture();
  int step = 0;
  for (auto _ : bench) {
    models::PhotoEditPreviewRequest request;
    // wait_for finds the event by this id. Earlier iterations' events are still listed, as join()
    // runs only after the loop, so a reused id would match an old event.
    request.generation = platform::new_uuid();
    request.target_edge = kPreviewEdge;
    request.renderer_maximum_texture_edge = 8192;
    request.draft = f.draft;
    // Ten iterations ask for 0.01, 0.02 and so on up to 0.10, so no request repeats the one
    // before.
    request.draft.adjustments.exposure = 0.01 * (++step);
    const auto start = Clock::now();
    auto asset = photo_edit::run_preview_request(f.timed.host(), f.state, f.session_id, request);
    // Leaves the loop before wait_for, which could otherwise block for an event that never comes.
    if (!asset) {
      bench.SkipWithError(asset.error().message().c_str());
      break;
    }
    // The span ends at the event's own timestamp, so the delay in waking this thread is not
    // counted.
    bench.SetIterationTime(seconds_since(start, f.timed.wait_for("photo:edit-preview-rendered", request.generation)));
  }
  f.timed.join();
}

void BM_FilmstripsOfOneRestart(benchmark::State& bench) {
  Fixture& f = fixture();
  for (auto _ : bench) {
    const auto generation = platform::new_uuid();
    const auto start = Clock::now();
    auto restarted =
        photo_edit::restart_filmstrips(f.timed.host(), f.state, f.session_id, generation, f.draft, std::nullopt);
    if (!restarted) {
      bench.SkipWithError(restarted.error().message().c_str());
      break;
    }
    bench.SetIterationTime(seconds_since(start, f.timed.wait_for("photo:edit-filmstrips-rendered", generation)));
    // Runs after the time is recorded: what is left of this restart ends before the next one
    // starts, and does not slow it.
    f.timed.join();
  }
}

void BM_BareEngineRenderOfThePreviewSize(benchmark::State& bench) {
  Fixture& f = fixture();
  const auto out = f.folder / "bare-preview.jpg";
  ::PhotoEditAdjustments manual{};
  for (auto _ : bench) {
    // The same 0.01 steps as the slider benchmark, so both render a changed exposure each time.
    manual.exposure += 0.01;
    auto size = photo_engine::photo_engine_render(f.source, f.source, out, "jpeg", kPreviewEdge, std::nullopt, manual);
    if (!size) bench.SkipWithError(size.error().c_str());
  }
}

// The two sections' five tiles each, from the source the filmstrip task uses.
void BM_BareEngineFilmstripsOfBothSections(benchmark::State& bench) {
  Fixture& f = fixture();
  // Looked up once before the loop, so the catalog query is not part of the time.
  const auto from = f.filmstrip_source();
  const auto out = f.folder / "bare-filmstrip.jpg";
  std::vector<::PhotoEditAdjustments> tiles(5, ::PhotoEditAdjustments{});
  // Gives the five tiles -1.0, -0.5, 0.0, 0.5 and 1.0.
  for (std::size_t i = 0; i < tiles.size(); ++i) tiles[i].exposure = -1.0 + 0.5 * double(i);
  for (auto _ : bench)
    for (int section = 0; section < 2; ++section) {
      auto size = photo_engine::photo_engine_render_filmstrip(from, out, std::nullopt, tiles, kTile, kTile);
      if (!size) bench.SkipWithError(size.error().c_str());
    }
}

// Benchmarks run in the order of registration, which puts each session figure next to its bare
// engine counterpart. The bare ones have no manual time: the library times their loop, and its
// wall time is the column to compare.
BENCHMARK(BM_PreviewOfOneSliderChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareEngineRenderOfThePreviewSize)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FilmstripsOfOneRestart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareEngineFilmstripsOfBothSections)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
