// A real catalog with real panoramas, the state around it and a recording
// host, for edit sessions and their work.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/uuid_text.h"
#include "catalog/edit_commit.h"
#include "catalog/lookups.h"
#include "catalog/library_roots.h"
#include "fixtures.h"
#include "json/json.h"
#include "library/photo_import.h"
#include "library_road_fixture.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/session_opening.h"

namespace edit_test {

namespace fs = std::filesystem;
using namespace lumivora;

// A panorama with structure: a horizontal hue ramp over a vertical light ramp.
inline photo_engine_test::Rgba panorama(std::uint32_t w, std::uint32_t h) {
  photo_engine_test::Rgba image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = image.pixels.data() + (std::size_t{y} * w + x) * 4;
      p[0] = std::uint8_t(40 + 160 * x / w);
      p[1] = std::uint8_t(30 + 180 * y / h);
      p[2] = std::uint8_t(200 - 150 * x / w);
      p[3] = 255;
    }
  return image;
}

class EditTest : public ::testing::Test {
 protected:
  EditTest() : state(library_road_test::open_state(dir.file("app"))) {
    fs::create_directories(folder());
    auto added = catalog::add_library_root(catalog(), folder().string(), std::nullopt);
    EXPECT_TRUE(added) << added.error();
    root_id = added->id;
  }
  ~EditTest() override { recorder.join(); }

  fs::path folder() const { return dir.file("pictures"); }
  const catalog::Catalog& catalog() { return **app_state::catalog_handle(*state); }
  app_state::TaskHost host() { return recorder.host(); }

  std::string add_panorama(const std::string& name, std::uint32_t w = 1024, std::uint32_t h = 512) {
    photo_engine_test::write_jpeg(folder() / name, panorama(w, h));
    auto id = library::import_photo(catalog(), root_id, name, (folder() / name).string(), platform::new_uuid());
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  photo_edit::PhotoEditSessionState open(const std::string& photo_id) {
    auto opened = photo_edit::begin_edit_session(host(), state, photo_id);
    EXPECT_TRUE(opened) << opened.error();
    return opened.value_or(photo_edit::PhotoEditSessionState{});
  }

  // Saves an edit straight into the catalog, as a commit would.
  catalog::PhotoEditRecord save_edit(const std::string& photo_id, const models::PhotoEditAdjustments& adjustments,
                                     std::string engine = std::string(photo_edit::kNativeEngine),
                                     bool auto_applied = false,
                                     std::string recipe = photo_edit::empty_auto_recipe_json()) {
    auto photo = catalog::get_photo(catalog(), photo_id);
    EXPECT_TRUE(photo);
    catalog::EditCommitInput input;
    input.photo_id = photo_id;
    input.fingerprint = photo->fingerprint;
    input.expected_revision = catalog::get_photo_edit_revision(catalog(), photo_id, photo->fingerprint).value();
    input.engine_version = std::move(engine);
    input.auto_baseline_json = std::move(recipe);
    input.adjustments = adjustments;
    input.auto_applied = auto_applied;
    auto committed = catalog::commit_photo_edit(catalog(), input);
    EXPECT_TRUE(committed) << committed.error();
    return committed.value_or(catalog::PhotoEditRecord{});
  }

  // A picture stored as an edit asset of the photo, staged for `session_id`
  // (committed when there is none), as the editor's asset commands store it.
  std::string stage_asset(const std::string& photo_id, const std::optional<std::string>& session_id,
                          const photo_engine_test::Rgba& picture) {
    catalog::PhotoEditAsset asset;
    asset.id = platform::new_uuid();
    asset.kind = "markup";
    asset.file_name = "layer.png";
    asset.content_type = "image/png";
    asset.width = picture.width;
    asset.height = picture.height;
    asset.photo_id = photo_id;
    asset.source_fingerprint = catalog::get_photo(catalog(), photo_id)->fingerprint;
    asset.session_id = session_id;
    asset.committed = !session_id;
    asset.relative_key = asset.id + ".png";
    const auto file = fs::path(catalog().edit_assets_dir) / asset.relative_key;
    fs::create_directories(file.parent_path());
    photo_engine_test::write_png(file, picture);
    asset.file_size_bytes = fs::file_size(file);
    asset.checksum = std::string(64, '0');
    auto inserted = catalog::insert_photo_edit_asset(catalog(), asset);
    EXPECT_TRUE(inserted) << inserted.error();
    return asset.id;
  }

  // Gives the photo another fingerprint in the catalog, as a rescan of a
  // changed file would.
  void change_fingerprint(const std::string& photo_id) {
    auto changed = catalog().with_connection([&](const catalog::Connection& conn) {
      return conn.execute_batch("UPDATE photos SET fingerprint = 'changed' WHERE id = '" + photo_id + "'");
    });
    ASSERT_TRUE(changed) << changed.error();
  }

  std::vector<library_road_test::Event> events_named(std::string_view name) {
    std::vector<library_road_test::Event> found;
    for (auto& e : recorder.events())
      if (e.name == name) found.push_back(e);
    return found;
  }

  // Waits (bounded) until `ready` holds; the work it waits on runs on the
  // recorder's threads.
  template <class F>
  bool eventually(F&& ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

  photo_engine_test::TempDir dir;
  std::shared_ptr<app_state::NativeState> state;
  library_road_test::RecordingHost recorder;
  std::string root_id;
};

inline std::string new_id() { return platform::new_uuid(); }

// An image layer of `asset`, `width` degrees wide, centred at longitude `lon`
// and latitude `lat`.
inline models::PhotoMarkupItem image_layer(const std::string& asset, double lon, double lat, double width,
                                           double aspect = 1) {
  models::PhotoMarkupItem item;
  item.base.id = new_id();
  item.base.asset_id = asset;
  item.base.placement = {lon, -lat, width, aspect, 0, 0, 0};
  item.base.opacity = 1;
  item.base.label = "Layer";
  item.content = models::PhotoMarkupImage{64, 64};
  return item;
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Hidden files (an export's temporaries) left in the folder.
inline std::vector<std::string> hidden_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".")) found.push_back(e.path().filename().string());
  return found;
}

}  // namespace edit_test
