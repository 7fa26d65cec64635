/*
 * Builds the photo library a startup measurement runs over: it writes a tree of PNG files, opens a
 * catalog under the same home folder, registers the tree as a library root and scans it. Each step
 * needs the one before it, and the first that reports an error ends the run with its message in
 * `error`.
 */
#include "photo_library.h"

#include <memory>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "library/library_scan.h"
#include "photo_engine/engine.h"
#include "platform/known_folders.h"

namespace startup_bench {
namespace {

namespace fs = std::filesystem;
using namespace lumivora;

// A 64 x 48 picture with some texture, written by the engine as a PNG.
bool write_small_photo(const fs::path& path, int seed) {
  photo_engine::RgbaImage image{64, 48, std::vector<std::uint8_t>(64 * 48 * 4)};
  for (std::uint32_t i = 0; i < 64 * 48; ++i) {
    const std::uint32_t x = i % 64, y = i / 64;
    std::uint8_t* p = image.pixels.data() + i * 4;
    // The cast wraps modulo 256: with x = 63 and seed = 111 the sum 363 is stored as 107. The seed
    // enters this channel alone, so it is what makes the four pictures differ.
    p[0] = static_cast<std::uint8_t>(x * 4 + seed);
    p[1] = static_cast<std::uint8_t>(y * 5);
    p[2] = static_cast<std::uint8_t>((x ^ y) * 3);
    p[3] = 255;
  }
  return photo_engine::photo_engine_write_png(path, image).has_value();
}

// `count` photos in folders of 250, four different pictures in turn.
bool fill_tree(const fs::path& root, std::size_t count) {
  const fs::path originals = root / ".originals";
  fs::create_directories(originals);
  for (int i = 0; i < 4; ++i)
    if (!write_small_photo(originals / (std::to_string(i) + ".png"), i * 37)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path folder = root / ("DCIM-" + std::to_string(i / 250));
    // Photo 250 is the first of DCIM-1, so the folder is made there and exists for photos 251 to
    // 499.
    if (i % 250 == 0) fs::create_directories(folder);
    fs::copy_file(originals / (std::to_string(i % 4) + ".png"), folder / ("IMG_" + std::to_string(i) + ".png"));
  }
  // Removed before the scan, so the tree holds exactly `count` photos.
  fs::remove_all(originals);
  return true;
}

}  // namespace

bool make_photo_library(const fs::path& home, std::size_t photos, std::string& error) {
  const fs::path tree = home / "library";
  if (!fill_tree(tree, photos)) return error = "the photos could not be written", false;
  auto state = std::make_shared<app_state::NativeState>();
  const std::string id = platform::kApplicationIdentifier;
  // The benchmark points XDG_DATA_HOME and XDG_CACHE_HOME at these same `data` and `cache`
  // folders.
  auto opened = app_state::open_catalog(
      *state, home / "data" / id, home / "cache" / id,
      [](const fs::path& db, const fs::path& cache) { return catalog::init_catalog(db.string(), cache.string()); });
  if (!opened) return error = opened.error().message(), false;
  auto handle = app_state::catalog_handle(*state);
  auto root = catalog::add_library_root(**handle, tree.string(), std::nullopt);
  if (!root) return error = root.error().message(), false;
  // The second callback runs a task on the calling thread, so it has finished when the callback
  // returns.
  const app_state::TaskHost host{[](std::string_view, std::string_view) { return std::size_t{0}; },
                                 [](std::function<void()> task) { task(); }};
  auto scanned = library::scan_library_root(host, *state, root->id, nullptr);
  if (!scanned) return error = scanned.error().message(), false;
  return true;
}

}  // namespace startup_bench
