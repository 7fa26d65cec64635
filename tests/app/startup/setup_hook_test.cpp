// Start-up over a catalog left by an earlier run: a root whose folder is gone,
// a root that is there, a standalone photo that is there and one that is gone.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "catalog/standalone_sources.h"
#include "library/photo_import.h"
#include "library_road_fixture.h"
#include "startup/setup_hook.h"

namespace setup_hook_cases {

using namespace lumivora;
using namespace library_road_test;
namespace fs = std::filesystem;
namespace pe = photo_engine_test;

namespace {

// The ids have to be carried out of leave_catalog because they are made when the roots are added;
// the photos have fixed ids instead.
struct Earlier {
  std::string present_root, gone_root;
};

// Builds the catalog while all the files exist and then deletes some, so the rows describe things
// the disk no longer has. The state is local and goes when the function returns, before the test
// opens the same catalog through start-up.
Earlier leave_catalog(const pe::TempDir& dir) {
  auto state = open_state(dir.file("app"));
  const auto& catalog = **app_state::catalog_handle(*state);
  fs::create_directories(dir.file("present"));
  fs::create_directories(dir.file("gone"));
  pe::write_jpeg(dir.file("present/a.jpg"), pe::solid(32, 16, 1, 2, 3));
  pe::write_jpeg(dir.file("gone/b.jpg"), pe::solid(32, 16, 1, 2, 3));
  pe::write_jpeg(dir.file("single.jpg"), pe::solid(40, 20, 1, 2, 3));
  pe::write_jpeg(dir.file("removed.jpg"), pe::solid(40, 20, 1, 2, 3));
  Earlier e{catalog::add_library_root(catalog, dir.file("present").string(), std::nullopt)->id,
            catalog::add_library_root(catalog, dir.file("gone").string(), std::nullopt)->id};
  EXPECT_TRUE(library::import_photo(catalog, "others", "single.jpg", dir.file("single.jpg").string(), "single"));
  EXPECT_TRUE(library::import_photo(catalog, "others", "removed.jpg", dir.file("removed.jpg").string(), "removed"));
  // Marks both imported photos as remembered directly in the table. The count of 2 confirms that
  // each import left a source row; with fewer, the later checks would test less than they seem to.
  auto remembered = catalog.with_connection(
      [](const catalog::Connection& conn) { return conn.execute("UPDATE single_photo_sources SET remembered = 1"); });
  EXPECT_EQ(remembered.value_or(0), 2);
  // Must come after the roots and photos are recorded, since adding them works on files that are
  // there.
  fs::remove_all(dir.file("gone"));
  fs::remove(dir.file("removed.jpg"));
  return e;
}

TEST(StartUp, BringsRootsAndStandalonePhotosUpToDate) {
  // Declared first and so destroyed last, after the state and the recorder that use its files.
  pe::TempDir dir;
  const auto earlier = leave_catalog(dir);

  auto state = std::make_shared<app_state::NativeState>();
  RecordingHost recorder;
  // Capturing has to begin before start-up runs, or the log line about the update cache would be
  // missed.
  testing::internal::CaptureStderr();
  // The cleanup step handed in fails on purpose. Start-up still has to succeed, and the failure
  // may show up only as a line in the log.
  auto started = startup::open_library_at_startup(
      recorder.host(), state, {dir.file("app/data").string(), dir.file("app/local").string()},
      [] { return std::expected<void, std::string>(std::unexpect, "update cache locked"); });
  ASSERT_TRUE(started) << started.error();
  // The scan reports through the host, so the test waits for one change before it reads the log
  // and the catalog.
  ASSERT_TRUE(recorder.wait_changed(1)) << "the present root is scanned";
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("{\"error\":\"update cache locked\",\"event\":\"updater_cache_cleanup\",\"status\":\"error\"}\n"),
            std::string::npos)
      << log;

  const auto& catalog = **app_state::catalog_handle(*state);
  EXPECT_EQ((*catalog::get_library_root(catalog, earlier.gone_root))->availability, "unavailable");
  EXPECT_EQ((*catalog::get_library_root(catalog, earlier.present_root))->availability, "available");
  EXPECT_TRUE(catalog::get_photo(catalog, "single")->is_available);
  EXPECT_FALSE(catalog::get_photo(catalog, "removed")->is_available);

  // The ids are copied out while the grants are held and sorted there. Root ids are new in each
  // run, so the expected list is sorted too and the order of the container does not matter. The
  // gone root and the removed photo must be absent.
  auto grants = state->access_grants.with([](auto& g) {
    std::vector<std::string> ids;
    for (const auto& [id, _] : g) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  });
  auto expected = std::vector<std::string>{earlier.present_root, "single"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*grants, expected);
  auto watched = state->library_watchers.with([](auto& w) { return w.size(); });
  EXPECT_EQ(*watched, 1u) << "only the present root is watched";
  (void)state->library_watchers.with([](auto& w) { w.clear(); });
  recorder.join();
}

TEST(StartUp, UnopenableCatalogEndsStartUp) {
  pe::TempDir dir;
  // A plain file stands where a parent folder is needed, so creating "blocked/data" fails whatever
  // rights the test runs with. The temporary stream is closed at the end of this statement, before
  // start-up looks at the path.
  std::ofstream(dir.file("blocked")) << "a file where the data folder should be";
  auto state = std::make_shared<app_state::NativeState>();
  RecordingHost recorder;
  auto started = startup::open_library_at_startup(recorder.host(), state,
                                                  {dir.file("blocked/data").string(), dir.file("local").string()}, {});
  EXPECT_FALSE(started);
}

}  // namespace

}  // namespace setup_hook_cases
