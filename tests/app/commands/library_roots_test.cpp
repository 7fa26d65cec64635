// Listing, rescanning and removing library folders: what each leaves in the
// catalog, the cache folder and the state's tables.
#include <fstream>

#include "app_state/access_grants.h"
#include "catalog/database.h"
#include "catalog/lookups.h"
#include "commands/library_roots.h"
#include "commands_fixture.h"
#include "library/derivative_generation.h"
#include "platform/uuid_text.h"

namespace library_roots_cases {

using namespace lumivora;
using commands_test::CommandsTest;
namespace fs = std::filesystem;

namespace {

// The lookup has two layers, a failed query and a root that is not there; both come out as
// "missing", so that answer alone does not tell them apart.
std::string availability(const catalog::Catalog& catalog, const std::string& root_id) {
  auto root = catalog::get_library_root(catalog, root_id);
  return root && *root ? (*root)->availability : "missing";
}

}  // namespace

TEST_F(CommandsTest, ListingMarksGoneFoldersUnavailableAndNeverBackAgain) {
  const std::string photo = add_jpeg("pano.jpg");
  fs::rename(folder(), dir.file("moved"));
  auto listed = commands::library_list_roots(state);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->find(R"("availability":"unavailable")"), std::string::npos) << *listed;
  // Listing has a side effect beyond its answer: the photos of a folder that is gone are marked
  // unavailable too.
  EXPECT_FALSE(catalog::get_photo(catalog(), photo)->is_available);

  fs::rename(dir.file("moved"), folder());
  ASSERT_TRUE(commands::library_list_roots(state));
  EXPECT_EQ(availability(catalog(), root_id), "unavailable") << "only a scan, locate or add brings it back";
}

TEST_F(CommandsTest, RescanRequestsAreCheckedAndCollapseIntoTheRunningScan) {
  // "others" is answered before any question of a UUID or a catalog row, with a text of its own; a
  // well-formed but unknown id gets the catalog's answer.
  EXPECT_EQ(commands::library_scan_root(host(), state, "others").error(),
            "The virtual Others collection has no folder access");
  EXPECT_EQ(commands::library_scan_root(host(), state, platform::new_uuid()).error(),
            "The library folder no longer exists in the catalog");
  add_jpeg("pano.jpg");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(commands::library_scan_root(host(), state, root_id));
  ASSERT_TRUE(recorder.wait_changed(1));
  // The first change notice does not show that no second pass follows, so the events are counted
  // only after the join.
  recorder.join();
  std::size_t passes = 0;
  for (const auto& event : recorder.events()) passes += event.name == "library:changed";
  EXPECT_EQ(passes, 1u) << "requests within the first moments of a run give one pass";
  EXPECT_EQ(availability(catalog(), root_id), "available");
}

// Sets up a second folder with its own photo and gives both photos entries in the same tables, so
// the test notices both leftovers of the removed folder and the loss of anything belonging to the
// kept one.
TEST_F(CommandsTest, RemovingAFolderLeavesNoTraceOfItButTheUsersFiles) {
  const std::string photo = add_jpeg("pano.jpg");
  fs::create_directories(dir.file("other"));
  const std::string other_root = catalog::add_library_root(catalog(), dir.file("other").string(), std::nullopt)->id;
  photo_engine_test::write_jpeg(dir.file("other") / "keep.jpg", photo_engine_test::solid(64, 32, 9, 9, 9));
  const std::string other_photo = library::import_photo(catalog(), other_root, "keep.jpg",
                                                        (dir.file("other") / "keep.jpg").string(), platform::new_uuid())
                                      .value();
  auto thumbnail = library::resolve_photo_variant_file(*state, photo, "thumbnail");
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  const fs::path cache = catalog().cache_dir;
  fs::create_directories(cache / "nested");
  for (const char* name : {"session-preview.jpg", "nested/session.jpg"}) std::ofstream(cache / name) << "x";
  ASSERT_TRUE(app_state::register_root_folder_path(*state, root_id, folder().string()));
  (void)state->edit_sessions.with([&](auto& sessions) {
    // The removed photo's session lists three cache keys: a plain name, which must be deleted, one
    // with a separator, which must stay, and one without a file, which must not make the removal
    // fail.
    sessions["s1"] = {photo, {"session-preview.jpg", "nested/session.jpg", "already-gone.jpg"}, {}};
    sessions["s2"] = {other_photo, {}, {}};
  });
  (void)state->rendering_keys.with([&](auto& keys) { keys = {photo + ":3", other_photo + ":1"}; });
  // Lock keys carry the photo id in two positions, after a prefix and before a suffix. Both forms
  // must be found for the removed photo, while the other photo's lock stays.
  for (const auto& key : {"edit-commit:" + photo, photo + ":display", other_photo + ":display"})
    ASSERT_TRUE(library::get_generation_lock(*state, key));

  ASSERT_TRUE(commands::library_remove_root(host(), state, root_id));

  EXPECT_EQ(availability(catalog(), root_id), "missing");
  EXPECT_EQ(catalog::get_photo(catalog(), photo).error(), "The selected photo no longer exists in the catalog");
  // The path was taken while the photo was still in the catalog; after the removal the catalog
  // could no longer lead to the file.
  EXPECT_FALSE(fs::exists(thumbnail->path));
  EXPECT_FALSE(fs::exists(cache / "session-preview.jpg"));
  EXPECT_TRUE(fs::exists(cache / "nested/session.jpg")) << "a key with a separator is never deleted";
  EXPECT_TRUE(fs::exists(folder() / "pano.jpg"));
  auto sessions = state->edit_sessions.with([](auto& s) { return s.size(); });
  // The session left is s2, which belongs to the photo in the other folder.
  EXPECT_EQ(sessions.value(), 1u);
  auto marks = state->rendering_keys.with([](auto& k) { return std::vector<std::string>(k.begin(), k.end()); });
  EXPECT_EQ(marks.value(), std::vector<std::string>{other_photo + ":1"});
  auto locks = state->generation_locks.with([](auto& l) {
    std::vector<std::string> keys;
    for (const auto& [key, mutex] : l) keys.push_back(key);
    return keys;
  });
  EXPECT_EQ(locks.value(), std::vector<std::string>{other_photo + ":display"});
  EXPECT_FALSE(state->access_grants.with([&](auto& g) { return g.contains(root_id); }).value());
  auto events = recorder.events();
  ASSERT_FALSE(events.empty());
  // The change notice is the last event and names the removed root, so a listener that reloads on
  // it finds the removal done.
  EXPECT_EQ(events.back().name, "library:changed");
  EXPECT_EQ(events.back().payload, R"({"rootId":")" + root_id + R"("})");

  // Removing the same folder again is an error, not a silent success.
  EXPECT_EQ(commands::library_remove_root(host(), state, root_id).error(),
            "The library folder no longer exists in the catalog");
  // Removal has no special answer for "others", unlike the scan: it fails as an id that is not a
  // UUID.
  EXPECT_EQ(commands::library_remove_root(host(), state, "others").error(), "Library root ID must be a UUID");
}

TEST_F(CommandsTest, AFolderWithAnActiveUploadIsNotRemoved) {
  const std::string photo = add_jpeg("pano.jpg");
  // The transfer row is written straight into the table, so no upload has to run. It is tied to
  // the folder only through its photo, and the state "queued" is enough to count as active. An
  // insert error is returned from the lambda so that the assertion sees it.
  ASSERT_TRUE(catalog().with_connection([&](const catalog::Connection& c) -> catalog::Status {
    auto done = c.execute(
        "INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state, total_bytes, "
        "created_at_ms, updated_at_ms) VALUES ('t', ?1, 'f', 'u', 'PUT', '{}', 'T', 'queued', 1, 0, 0)",
        {photo});
    if (!done) return std::unexpected(done.error());
    return {};
  }));
  EXPECT_EQ(commands::library_remove_root(host(), state, root_id).error(),
            "Finish or cancel active Dovod Ezera uploads from this folder before removing it");
  // The refusal must come before anything is deleted, so the photo can still be looked up.
  EXPECT_TRUE(catalog::get_photo(catalog(), photo));
}

}  // namespace library_roots_cases
