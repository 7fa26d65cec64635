// Quick Remove on an 8192 x 4096 panorama: one whole run (brush to preview:
// tangent render from the source file, replay, inpainting, two staged
// assets and the 2048-pixel preview with its spatial base) against the bare
// OpenCV Telea inpaint of the same 512 x 512 view and mask. The fixture is
// made once in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "library/photo_import.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "local_inpaint/removal_selection.h"
#include "platform/uuid_text.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/session_opening.h"

using namespace lumivora;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 8192, kHeight = 4096;

// A textured panorama: gradients, fine noise and a dark object near the front.
void write_panorama(const fs::path& path) {
  std::vector<unsigned char> rgb(std::size_t(kWidth) * kHeight * 3);
  // A fixed seed gives the same pixels, and so the same work, in every run.
  std::mt19937 noise(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      auto* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
      // A disc of radius 60 pixels centred on column 4096, 148 rows above the middle of the
      // picture.
      const bool object = (x - 4096) * (x - 4096) + (y - 1900) * (y - 1900) < 60 * 60;
      // The sums stay within a byte: red peaks at 80 + 99 + 7 = 186, green at 100 + 59 + 7 = 166
      // and blue at 140 + 15 = 155.
      p[0] = object ? 20 : static_cast<unsigned char>(80 + x * 100 / kWidth + (noise() & 7));
      p[1] = object ? 20 : static_cast<unsigned char>(100 + y * 60 / kHeight + (noise() & 7));
      p[2] = object ? 30 : static_cast<unsigned char>(140 + ((x ^ y) & 15));
    }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // A null buffer with no flags lets TurboJPEG allocate the output, which is why tjFree releases
  // it. The pitch of 0 means rows are packed without padding.
  tjCompress2(tj, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 92, 0);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // import reads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(jpeg), static_cast<std::streamsize>(size));
  tjFree(jpeg);
  tjDestroy(tj);
}

// Holds what both benchmarks share: an imported panorama, an open edit session and a request to
// copy for each run. Construction follows the order of dependence: file, catalog, library root,
// photo, session.
struct Fixture {
  fs::path folder = fs::temp_directory_path() / ("lumivora-removal-bench-" + std::to_string(std::random_device{}()));
  std::shared_ptr<app_state::NativeState> state = std::make_shared<app_state::NativeState>();
  std::vector<std::thread> background;
  std::string session_id;
  models::PhotoQuickRemoveRequest request;

  // The first callback discards what it is told and answers 1; the second starts each job on its
  // own thread and keeps the thread for joining. It captures `this`, so the fixture must stay
  // where it was built.
  app_state::TaskHost host() {
    return {[](std::string_view, std::string_view) { return std::size_t{1}; },
            [this](std::function<void()> job) { background.emplace_back(std::move(job)); }};
  }

  Fixture() {
    fs::create_directories(folder / "pictures");
    write_panorama(folder / "pictures" / "pano.jpg");
    (void)app_state::open_catalog(
        *state, folder / "data", folder / "local",
        [](const fs::path& db, const fs::path& cache) { return catalog::init_catalog(db.string(), cache.string()); });
    auto& catalog = **app_state::catalog_handle(*state);
    auto root = catalog::add_library_root(catalog, (folder / "pictures").string(), std::nullopt).value();
    auto photo = library::import_photo(catalog, root.id, "pano.jpg", (folder / "pictures" / "pano.jpg").string(),
                                       platform::new_uuid())
                     .value();
    auto session = photo_edit::begin_edit_session(host(), state, photo).value();
    session_id = session.id;
    // Waiting here keeps these jobs from competing with the timed runs. The vector is then emptied
    // because the destructor joins whatever it holds, and joining a thread twice throws.
    for (auto& t : background) t.join();  // the spatial base prewarm and filmstrips
    background.clear();
    // `generation` is left unset here, as each run fills in its own.
    request.document = session.document;
    models::SphericalBrushStroke stroke{platform::new_uuid(), "brush", {}};
    for (double offset : {-0.6, 0.0, 0.6}) stroke.points.push_back({offset, -6.9, 2.2, 1});
    request.strokes = {stroke};
  }
  // Threads end before the folder goes, since their jobs may still be using its files. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  ~Fixture() {
    for (auto& t : background) t.join();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Built on the first call and destroyed at program exit. Both benchmarks call it before their
// loop, so the setup is never timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_QuickRemoveBrushToPreview(benchmark::State& bench) {
  Fixture& f = fixture();
  for (auto _ : bench) {
    auto request = f.request;
    // A fresh id makes each iteration a run of its own. The same id and cancel flag must go into
    // both the registry and the call below.
    request.generation = platform::new_uuid();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Registered as the run control registers it, so that its preview is published.
    (void)f.state->quick_remove_runs.with([&](auto& runs) { runs[f.session_id] = {request.generation, cancel}; });
    auto result = local_inpaint::quick_remove_run(*f.state, f.session_id, request, cancel, {});
    if (!result) bench.SkipWithError(result.error().message().c_str());
  }
}

// The same view and mask as the run, inpainted by OpenCV alone.
void BM_OpenCvTeleaOnTheSameView(benchmark::State& bench) {
  // Everything up to the loop is untimed preparation. The steps depend on each other: strokes give
  // the centre, centre and strokes the field of view, these the view, and the view both mask and
  // crop.
  Fixture& f = fixture();
  auto strokes =
      local_inpaint::validate_brush_strokes(std::span<const models::SphericalBrushStroke>(f.request.strokes)).value();
  auto centre = local_inpaint::spherical_brush_center(local_inpaint::collect_removal_brush_inputs(strokes)).value();
  const double fov = local_inpaint::tangent_fov_for_selection(centre, strokes).value();
  auto view = local_inpaint::validate_tangent_view(centre.longitude, centre.latitude, fov).value();
  // Stays false, so building the mask is never cancelled.
  const std::atomic<bool> go_on{false};
  auto mask = local_inpaint::build_removal_mask(view, strokes, go_on).value();
  auto crop =
      local_inpaint::render_tangent_view(f.folder / "pictures" / "pano.jpg", view.yaw, view.pitch, view.fov).value();
  // These matrices borrow the pixel buffers without copying, so `crop` and `mask` must outlive the
  // loop and hold 512 x 512 pixels of four bytes and one byte.
  const cv::Mat rgba(512, 512, CV_8UC4, crop.pixels.data());
  const cv::Mat grey(512, 512, CV_8UC1, mask.pixels.data());
  for (auto _ : bench) {
    // OpenCV's inpaint takes one or three 8-bit channels, not four, so alpha is dropped first.
    // That conversion and the allocation of both matrices count in the measured time.
    cv::Mat bgr, filled;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    cv::inpaint(bgr, grey, filled, 5.0, cv::INPAINT_TELEA);
    benchmark::DoNotOptimize(filled.data);
  }
}

// Iteration counts are fixed, so the library does not repeat the slow run while searching for a
// count of its own.
BENCHMARK(BM_QuickRemoveBrushToPreview)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenCvTeleaOnTheSameView)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
