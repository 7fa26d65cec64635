// Saving and exporting an edit of an 8192 x 4096 panorama with a removal and
// a markup: the render both make at full size (the export's file, the saved
// edit's display rendition), against a bare engine render of the same source
// with the same tone in the same run, turn by turn. save_ratio = edit render
// time / bare render time. The same document through the engine's files
// between every step is measured beside it, and the save of a photo in a
// wide-gamut profile of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "app_state/native_state.h"
#include "bench_images.h"
#include "catalog/catalog.h"
#include "catalog/edit_state.h"
#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "library/photo_import.h"
#include "platform/uuid_text.h"
#include "photo_edit/composition.h"
#include "photo_engine/engine.h"

using namespace lumivora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A throwaway photo library with one imported picture and the edit document to render. Members are
// initialised in declaration order, and the constructor body then builds on them: the folder must
// exist before the copy, the catalog before the import, and the photo's id and fingerprint before
// any asset is made.
struct Fixture {
  fs::path folder = fs::temp_directory_path() / ("lumivora-save-bench-" + std::to_string(std::random_device{}()));
  std::shared_ptr<app_state::NativeState> state = std::make_shared<app_state::NativeState>();
  std::string photo_id, fingerprint, source;
  models::PhotoEditDocument document;

  explicit Fixture(const fs::path& picture) {
    fs::create_directories(folder / "pictures");
    source = (folder / "pictures" / "pano.jpg").string();
    fs::copy_file(picture, source);
    (void)app_state::open_catalog(
        *state, folder / "data", folder / "local",
        [](const fs::path& db, const fs::path& cache) { return catalog::init_catalog(db.string(), cache.string()); });
    auto root = catalog::add_library_root(catalog(), (folder / "pictures").string(), std::nullopt).value();
    // asset() stamps each record with this id and the fingerprint read next, so both must be set
    // before the removal and the layer are built.
    photo_id = library::import_photo(catalog(), root.id, "pano.jpg", source, platform::new_uuid()).value();
    fingerprint = catalog::get_photo(catalog(), photo_id)->fingerprint;
    document.tone.adjustments.exposure = 0.4;
    document.tone.adjustments.contrast = 12;
    document.tone.adjustments.saturation = 10;
    document.tone.adjustments.definition = 20;
    models::PhotoSpatialOperation removal;
    removal.id = platform::new_uuid();
    removal.kind = "quick-remove";
    removal.asset_id = asset(512, 512, 40);
    // Level 255 fills every channel, so the whole mask is opaque white.
    removal.mask_asset_id = asset(512, 512, 255);
    removal.placement = {-60, 0, 20, 0, {512, 512}};
    document.spatial_operations = {removal};
    models::PhotoMarkupItem layer;
    layer.base.id = platform::new_uuid();
    layer.base.asset_id = asset(512, 512, 200);
    layer.base.placement = {60, 0, 25, 1, 0, 0, 0};
    layer.base.opacity = 1;
    layer.base.label = "Layer";
    layer.content = models::PhotoMarkupImage{512, 512};
    document.markups.items = {layer};
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Building a fixture first asks for its panorama, so the bench folder object is finished
    // earlier and destroyed later, and its path is still valid here. When two fixtures exist, the
    // second removal finds nothing, which is no error.
    fs::remove_all(photo_engine_bench::bench_folder(), ignored);
  }
  // Usable only once the constructor has opened the catalog, since the handle is dereferenced
  // directly.
  const catalog::Catalog& catalog() { return **app_state::catalog_handle(*state); }

  // A committed edit asset: a flat picture of the given level.
  std::string asset(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
    catalog::PhotoEditAsset a;
    a.id = platform::new_uuid();
    a.kind = "markup";
    a.file_name = "layer.png";
    a.content_type = "image/png";
    a.width = width;
    a.height = height;
    a.photo_id = photo_id;
    a.source_fingerprint = fingerprint;
    a.committed = true;
    // The unique id names the file on disk, so assets sharing the file name layer.png don't
    // overwrite each other.
    a.relative_key = a.id + ".png";
    const auto file = fs::path(catalog().edit_assets_dir) / a.relative_key;
    fs::create_directories(file.parent_path());
    photo_engine::RgbaImage picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, level)};
    // Puts back full alpha in the fourth byte of each pixel: level 40 gives 40, 40, 40, 255, so
    // the level sets only the colour.
    for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
    if (!photo_engine::photo_engine_write_png(file, picture)) std::abort();
    // Read from disk, so the PNG has to be written before the record is filled in and inserted.
    a.file_size_bytes = fs::file_size(file);
    a.checksum = std::string(64, '0');
    if (!catalog::insert_photo_edit_asset(catalog(), a)) std::abort();
    return a.id;
  }
};

// Built on first use and kept until the process ends, so importing and encoding happen once.
Fixture& fixture() {
  static Fixture f(photo_engine_bench::panorama_8k());
  return f;
}

// A second library with its own random folder, built only if the wide-gamut benchmark runs.
Fixture& wide_gamut_fixture() {
  static Fixture f(photo_engine_bench::panorama_8k_wide_gamut());
  return f;
}

// Wall time of one call on a steady clock, which changes to the system time can't disturb. Any
// result has to leave through the callable's captures.
template <typename F>
double seconds_of(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using Render = Outcome<photo_edit::RenderedSize> (*)(const catalog::Catalog&, const photo_edit::RenderTarget&,
                                                     const photo_edit::ToneRecipe&, const models::PhotoEditDocument&,
                                                     const photo_edit::AssetOwner&, bool);

// Each iteration times a bare render and then an edit render, so slow spells of the machine tend
// to fall on both. The default fixture is evaluated at the call, before the loop starts, which
// keeps its setup out of the timings.
void run(benchmark::State& state, Render render, Fixture& f = fixture()) {
  // Taken from the document itself, so the bare and the edit render share one set of adjustments.
  const photo_edit::ToneRecipe recipe{std::nullopt, f.document.tone.adjustments};
  const auto edited = (f.folder / "edited.jpg").string(), bare = (f.folder / "bare.jpg").string();
  double edit_total = 0, bare_total = 0;
  for (auto _ : state) {
    // Collects both results, and is looked at only after both timings are done.
    bool ok = true;
    const double plain = seconds_of([&] {
      ok &= bool(photo_engine::photo_engine_render(f.source, f.source, bare, "jpeg", 0, std::nullopt,
                                                   photo_edit::engine_values(recipe.manual)));
    });
    const double edit = seconds_of([&] {
      ok &= bool(render(f.catalog(), {f.source, edited, "jpeg", 0}, recipe, f.document,
                        {f.photo_id, f.fingerprint, std::nullopt}, true));
    });
    // A failed render may stop early and look fast, so the run ends here with an error and sets no
    // counters.
    if (!ok) {
      state.SkipWithError("a render failed");
      return;
    }
    // Only the edit render is reported as the benchmark's time; the bare one shows up in the
    // counters alone.
    state.SetIterationTime(edit);
    edit_total += edit;
    bare_total += plain;
  }
  state.counters["bare_ms"] = bare_total * 1e3 / static_cast<double>(state.iterations());
  // A ratio of the sums, not a mean of per-iteration ratios: 3.0 s of edits against 2.0 s bare
  // gives 1.5.
  state.counters["save_ratio"] = edit_total / bare_total;
}

void BM_SaveAgainstBareRender(benchmark::State& state) { run(state, photo_edit::render_edited_image); }
void BM_SaveThroughFilesAgainstBareRender(benchmark::State& state) {
  run(state, photo_edit::render_edited_image_in_files);
}
void BM_SaveOfWideGamutPhotoAgainstBareRender(benchmark::State& state) {
  run(state, photo_edit::render_edited_image, wide_gamut_fixture());
}

}  // namespace

// Manual time is required because run() reports its own seconds; the library's own clock would
// count the bare render too.
BENCHMARK(BM_SaveAgainstBareRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveOfWideGamutPhotoAgainstBareRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveThroughFilesAgainstBareRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
