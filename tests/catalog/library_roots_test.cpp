// Library roots and photos opened one by one.
#include <atomic>
#include <set>
#include <thread>

#include "catalog/derivatives.h"
#include "catalog/lookups.h"
#include "catalog/photo_list.h"
#include "catalog/standalone_sources.h"
#include "catalog_fixture.h"

namespace lumivora::catalog::testing::library_roots_cases {
namespace {

using LibraryRootsTest = CatalogTest;

TEST_F(LibraryRootsTest, AddingTheSameFolderAgainKeepsItsIdentity) {
  fs::create_directories(library + "/Trips");
  fs::create_directory_symlink(library + "/Trips", library + "/via-link");
  // The bookmark is given on this first add so that the second add, which has none, can show that
  // it is kept. The root is then set offline to show that adding it again brings it back.
  auto first = add_library_root(cat(), library + "/Trips", Bytes{1, 2});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "Trips");
  EXPECT_EQ(first->availability, "available");
  EXPECT_FALSE(first->is_virtual);
  ASSERT_TRUE(set_library_root_availability(cat(), first->id, false));

  // A detour through the link and the dot parts leads to the same folder. Paths are therefore
  // resolved before they are compared, and the existing root is returned with its old id.
  auto again = add_library_root(cat(), library + "/via-link/../Trips/.", std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->availability, "available");
  auto access = get_library_root_access(cat(), first->id);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->bookmark, (Bytes{1, 2}));  // kept when none is given
}

TEST_F(LibraryRootsTest, AddRefusesWhatIsNotAFolder) {
  write_file(library + "/file.jpg");
  EXPECT_EQ(add_library_root(cat(), library + "/file.jpg", std::nullopt).error(),
            "The selected library location is not a folder");
  // A path that does not exist gives the system's own message, unlike an existing file, which gets
  // the catalog's wording.
  EXPECT_EQ(add_library_root(cat(), library + "/missing", std::nullopt).error(), "No such file or directory");
  // The top folder has no last path component to take a name from, so the fallback name is used.
  auto top = add_library_root(cat(), "/", std::nullopt);
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->name, "Photos");
}

TEST_F(LibraryRootsTest, ListIsOrderedWithCountsAndOthersLast) {
  auto b = add_root("b-second");
  auto a = add_root("A-first");
  // Equal times force the tie to be settled by name: A-first comes before b-second although it was
  // added later.
  exec("UPDATE library_roots SET added_at_ms = 10 WHERE id = '" + b.id + "'");
  exec("UPDATE library_roots SET added_at_ms = 10 WHERE id = '" + a.id + "'");
  add_photo(a, "one.jpg", 1);
  add_photo(a, "two.jpg", 2);
  add_photo(b, "three.jpg", 3);
  // Taking a root offline marks its photos unavailable as well, and the list counts available
  // photos. That is why b-second shows 0 further down although it holds three.jpg.
  ASSERT_TRUE(set_library_root_availability(cat(), b.id, false));

  // A remembered standalone photo that is missing, and a transient one.
  auto others = [&](const std::string& name, bool remembered, bool available) {
    auto s = scanned(kOthersRootId, dir + "/loose/" + name, 0, "fp-" + name);
    write_file(dir + "/loose/" + name);
    auto id = upsert_scanned_photo(cat(), s);
    ASSERT_TRUE(id);
    ASSERT_TRUE(register_standalone_source(cat(), *id, dir + "/loose/" + name, std::nullopt));
    if (remembered) exec("UPDATE single_photo_sources SET remembered = 1 WHERE photo_id = '" + *id + "'");
    if (!available) {
      ASSERT_TRUE(set_standalone_photo_availability(cat(), *id, false));
    }
  };
  others("transient.jpg", false, true);
  auto list = list_library_roots(cat());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);  // no Others entry without remembered photos
  EXPECT_EQ((*list)[0].name, "A-first");
  EXPECT_EQ((*list)[0].photo_count, 2u);
  EXPECT_EQ((*list)[1].photo_count, 0u);  // offline root, photos marked unavailable
  EXPECT_EQ((*list)[1].availability, "unavailable");

  others("missing.jpg", true, false);
  list = list_library_roots(cat());
  ASSERT_EQ(list->size(), 3u);
  const auto& entry = list->back();
  // One remembered photo is enough to make the virtual entry appear. That photo is missing, so the
  // entry is unavailable with a count of 0, and its path is empty because no folder stands behind
  // it.
  EXPECT_EQ(entry, (LibraryRoot{"others", "Others", "", true, "unavailable", 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(get_library_root(cat(), "others").value()->name, "Others");
}

TEST_F(LibraryRootsTest, AvailabilityOfRootAndPhotosChangesTogether) {
  auto root = add_root("Trips");
  auto photo = add_photo(root, "one.jpg", 1);
  ASSERT_TRUE(set_library_root_availability(cat(), root.id, false));
  // In SQL the double bar joins text, so the result is the root's flag followed by the photo's.
  EXPECT_EQ(scalar("SELECT r.available || p.available FROM photos p JOIN library_roots r ON r.id = p.root_id"), "00");
  ASSERT_TRUE(set_library_root_availability(cat(), root.id, true));
  // Bringing the root back does not bring back its photos. A reachable folder does not prove that
  // each file in it still exists, so the photo's flag stays 0.
  EXPECT_EQ(scalar("SELECT r.available || p.available FROM photos p JOIN library_roots r ON r.id = p.root_id"), "10");
  // A failing photo update leaves the root's flag as it was.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF available ON photos BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = set_library_root_availability(cat(), root.id, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused");
  // Both updates belong together. The trigger makes the photo part fail, and the root's flag must
  // then still be 1, or the catalog would hold an offline root with available photos.
  EXPECT_EQ(scalar("SELECT available FROM library_roots WHERE id = '" + root.id + "'"), "1");
  EXPECT_EQ(set_library_root_availability(cat(), "others", false).error(),
            "The virtual Others collection does not have folder availability");
}

TEST_F(LibraryRootsTest, RelocateMovesTheRootAndRefusesTakenFolders) {
  auto root = add_root("Old");
  auto other = add_root("Taken");
  fs::create_directories(library + "/New");
  auto moved = relocate_library_root(cat(), root.id, library + "/New", std::nullopt);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->name, "New");
  EXPECT_EQ(moved->id, root.id);
  // Paths are unique among roots, so moving onto another root's folder fails with the database's
  // own message. The root keeps the name and place of its last successful move.
  auto taken = relocate_library_root(cat(), root.id, other.path, std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "UNIQUE constraint failed: library_roots.path");
  EXPECT_EQ(get_library_root(cat(), root.id).value()->name, "New");

  struct Case {
    std::string id;
    const char* error;
  } refused[] = {{"others", "The virtual Others collection cannot be relocated"},
                 {new_uuid(), "The library folder no longer exists in the catalog"}};
  // The folder passed here already belongs to the moved root, yet the error is about the id. An
  // unsuitable id is thus reported ahead of any conflict over the folder.
  for (const auto& c : refused)
    EXPECT_EQ(relocate_library_root(cat(), c.id, library + "/New", std::nullopt).error(), c.error);
}

TEST_F(LibraryRootsTest, RemoveTakesPhotosAndAssetFilesButWaitsForActiveUploads) {
  auto root = add_root("Trips");
  auto photo = add_photo(root, "one.jpg", 1);
  exec("UPDATE photos SET thumbnail_key = 'thumb.jpg', display_key = 'disp.jpg'");
  // The asset has both a row and a file on disk, so the test can tell whether removal takes the
  // file too and not just the row.
  exec(
      "INSERT INTO photo_edit_assets (id, photo_id, source_fingerprint, kind, relative_key, sha256, content_type, "
      "width, height, size_bytes, committed, created_at_ms) VALUES ('a', '" +
      photo + "', 'fp-1', 'mask', 'asset.png', '', 'image/png', 1, 1, 1, 1, 0)");
  write_file(cat().edit_assets_dir + "/asset.png");
  exec(
      "INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state, total_bytes, "
      "created_at_ms, updated_at_ms) VALUES ('t', '" +
      photo + "', 'f', 'u', 'PUT', '{}', 'T', 'uploading', 1, 0, 0)");

  // An active upload still needs its photo, so the removal is refused as a whole. Once the
  // transfer is completed, the same call goes through.
  auto refused = remove_library_root(cat(), root.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Finish or cancel active Dovod Ezera uploads from this folder before removing it");
  exec("UPDATE transfers SET state = 'completed'");

  auto removed = remove_library_root(cat(), root.id);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->photo_ids, std::vector<std::string>{photo});
  // The cache keys are handed back to the caller, thumbnail before display, whereas the edit
  // asset's file is deleted by the call itself.
  EXPECT_EQ(removed->cache_keys, (std::vector<std::string>{"thumb.jpg", "disp.jpg"}));
  EXPECT_FALSE(fs::exists(cat().edit_assets_dir + "/asset.png"));
  // Read as 0 photos and 1 transfer: the finished transfer outlives the photo it was made for.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos") + scalar("SELECT COUNT(*) FROM transfers"), "01");
  EXPECT_EQ(remove_library_root(cat(), root.id).error(), "The library folder no longer exists in the catalog");
  EXPECT_EQ(remove_library_root(cat(), "others").error(), "The virtual Others collection cannot be removed");
}

TEST_F(LibraryRootsTest, FindRootForPathPrefersTheDeepestAvailableRoot) {
  auto outer = add_root("outer");
  fs::create_directories(library + "/outer/inner");
  // Nested roots are refused now, but catalogs made before may hold them.
  struct {
    std::string id = new_uuid();
  } inner;
  // Inserted by SQL because adding a folder inside an existing root is refused.
  exec("INSERT INTO library_roots (id, display_name, path, available, added_at_ms) VALUES ('" + inner.id +
       "', 'inner', '" + library + "/outer/inner', 1, 0)");
  // The name begins with that of the outer root. Comparing paths as plain text would place c.jpg
  // under outer, so whole path components have to match.
  auto sibling = add_root("outer-sibling");
  write_file(library + "/outer/inner/a.jpg");
  write_file(library + "/outer/b.jpg");
  write_file(library + "/outer-sibling/c.jpg");

  struct Case {
    std::string path;
    std::optional<std::string> root;
  } cases[] = {
      {library + "/outer/inner/a.jpg", inner.id},
      {library + "/outer/b.jpg", outer.id},
      {library + "/outer-sibling/c.jpg", sibling.id},
      {library + "/outer", std::nullopt},  // a root's own folder
  };
  for (const auto& c : cases) {
    auto found = find_library_root_for_path(cat(), c.path);
    ASSERT_TRUE(found) << found.error();
    // The file a.jpg lies below both outer and inner, and the deeper root wins. No match is a
    // successful call with an empty result, as for the root's own folder.
    EXPECT_EQ(found->has_value() ? std::optional((*found)->id) : std::nullopt, c.root) << c.path;
  }
  // An offline root is left out of the search, so the same file now falls to the next root above
  // it.
  ASSERT_TRUE(set_library_root_availability(cat(), inner.id, false));
  EXPECT_EQ(find_library_root_for_path(cat(), library + "/outer/inner/a.jpg").value()->id, outer.id);
}

TEST_F(LibraryRootsTest, StandaloneSourcesRegisterRelinkAndRefuse) {
  write_file(dir + "/loose/pano.jpg");
  fs::create_symlink(dir + "/loose/pano.jpg", dir + "/pano-link.jpg");
  auto s = scanned(kOthersRootId, "pano.jpg", 0, "fp-pano");
  auto id = upsert_scanned_photo(cat(), s).value();
  // Registered through a link and then again by the real path with a dot part in it. Both resolve
  // to one file, so this must stay a single source.
  auto record = register_standalone_source(cat(), id, dir + "/pano-link.jpg", Bytes{9});
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(record->is_transient);
  auto again = register_standalone_source(cat(), id, dir + "/loose/./pano.jpg", std::nullopt);
  ASSERT_TRUE(again);
  // Read as 1 row followed by the bookmark byte 09 in hex. The second registration brought no
  // bookmark and left the first one in place.
  EXPECT_EQ(scalar("SELECT COUNT(*) || hex(bookmark) FROM single_photo_sources"), "109");
  EXPECT_EQ(find_standalone_photo(cat(), dir + "/loose/pano.jpg").value(), std::optional(id));

  // A file can stand behind one standalone photo at most, so a second photo claiming the same path
  // is refused.
  auto second = upsert_scanned_photo(cat(), scanned(kOthersRootId, "second.jpg", 0, "fp-2")).value();
  EXPECT_EQ(register_standalone_source(cat(), second, dir + "/loose/pano.jpg", std::nullopt).error(),
            "This standalone photo is already open in the catalog");
  auto root = add_root("Trips");
  auto library_photo = add_photo(root, "one.jpg", 1);
  EXPECT_EQ(register_standalone_source(cat(), library_photo, dir + "/loose/pano.jpg", std::nullopt).error(),
            "Only photos in Others can have a standalone source");
  EXPECT_EQ(register_standalone_source(cat(), new_uuid(), dir + "/loose/pano.jpg", std::nullopt).error(),
            "The selected photo no longer exists in the catalog");
  EXPECT_EQ(register_standalone_source(cat(), id, dir + "/loose", std::nullopt).error(),
            "The selected photo is unavailable");
  // Relinking changes an existing source and does not create one. The second photo has none,
  // because its registration was refused above.
  EXPECT_EQ(relink_standalone_source(cat(), second, dir + "/loose/pano.jpg", std::nullopt).error(),
            "The standalone photo source no longer exists");

  ASSERT_TRUE(set_standalone_photo_availability(cat(), id, false));
  auto first_missing = scalar("SELECT missing_since_at_ms FROM photos WHERE id = '" + id + "'");
  // The recorded time is replaced by 5 so that a rewrite would be noticed even within the same
  // millisecond. Marking the photo missing again must keep 5, since the time says when it first
  // went missing.
  exec("UPDATE photos SET missing_since_at_ms = 5 WHERE id = '" + id + "'");
  ASSERT_TRUE(set_standalone_photo_availability(cat(), id, false));
  EXPECT_EQ(scalar("SELECT missing_since_at_ms FROM photos WHERE id = '" + id + "'"), "5");
  ASSERT_TRUE(set_standalone_photo_availability(cat(), id, true));
  // Finding the photo again clears the time, so a later absence starts with a fresh one.
  EXPECT_EQ(scalar("SELECT missing_since_at_ms FROM photos WHERE id = '" + id + "'"), "NULL");
  EXPECT_NE(first_missing, "NULL");
  EXPECT_EQ(set_standalone_photo_availability(cat(), library_photo, true).error(),
            "The standalone photo no longer exists");
}

TEST_F(LibraryRootsTest, PruningDeletesUnprotectedTransientPhotosWithTheirFiles) {
  auto make = [&](const std::string& name) {
    write_file(dir + "/loose/" + name);
    auto id = upsert_scanned_photo(cat(), scanned(kOthersRootId, name, 0, "fp-" + name)).value();
    // A fatal assertion cannot be used in a lambda that returns a value, so a failed registration
    // is recorded and the test goes on.
    EXPECT_TRUE(register_standalone_source(cat(), id, dir + "/loose/" + name, std::nullopt));
    return id;
  };
  auto plain = make("plain.jpg");
  auto uploading = make("uploading.jpg");
  auto remembered = make("remembered.jpg");
  // Placed in Others without a source row, which happens when a photo is stored but never
  // registered. Nothing protects such a photo, so pruning should take it.
  auto unregistered = upsert_scanned_photo(cat(), scanned(kOthersRootId, "bare.jpg", 0, "fp-bare")).value();
  exec("UPDATE single_photo_sources SET remembered = 1 WHERE photo_id = '" + remembered + "'");
  exec("UPDATE photos SET thumbnail_key = 'plain-thumb.jpg' WHERE id = '" + plain + "'");
  write_file(cache_dir + "/plain-thumb.jpg");
  exec(
      "INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state, total_bytes, "
      "created_at_ms, updated_at_ms) VALUES ('t', '" +
      uploading + "', 'f', 'u', 'PUT', '{}', 'T', 'uploading', 1, 0, 0)");

  // With an id, pruning considers that one photo. A remembered photo is protected and an unknown
  // id matches nothing, so both calls return 0 and the unprotected photos are still there for the
  // next call.
  EXPECT_EQ(prune_transient_photos(cat(), remembered).value(), 0u);
  EXPECT_EQ(prune_transient_photos(cat(), new_uuid()).value(), 0u);
  // Without an id the whole collection is considered. The uploading and the remembered photo stay,
  // which leaves two to delete.
  EXPECT_EQ(prune_transient_photos(cat(), std::nullopt).value(), 2u);  // plain and the unregistered one
  EXPECT_FALSE(fs::exists(cache_dir + "/plain-thumb.jpg"));
  // Joining ids over no rows gives NULL, so this text means that both photos are gone.
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM (SELECT id FROM photos WHERE id IN ('" + plain + "', '" +
                   unregistered + "'))"),
            "NULL");
  // A cancelled upload no longer holds its photo, so it can now be pruned. The transfer row stays
  // behind, as the count of 1 below shows.
  exec("UPDATE transfers SET state = 'cancelled'");
  EXPECT_EQ(prune_transient_photos(cat(), uploading).value(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers"), "1");
  auto listed = list_remembered_standalone_sources(cat());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, remembered);
}

}  // namespace
TEST_F(LibraryRootsTest, FoldersInsideOrAroundAnotherRootAreRefused) {
  auto trips = add_root("Trips");
  fs::create_directories(library + "/Trips/2024");
  fs::create_directories(library + "/Elsewhere");
  // Each message names the root already in the library, so the user can see which folder is in the
  // way. The two directions need different advice, hence two texts.
  const std::string inside =
      "This folder is already in your library: it lies inside the library folder " + library + "/Trips";
  const std::string around = "This folder holds the library folder " + library +
                             "/Trips; remove that folder from the library first, or choose a folder inside it";
  EXPECT_EQ(add_library_root(cat(), library + "/Trips/2024", std::nullopt).error(), inside);
  EXPECT_EQ(add_library_root(cat(), library, std::nullopt).error(), around);
  auto elsewhere = add_library_root(cat(), library + "/Elsewhere", std::nullopt).value();
  // Relocation follows the same nesting rule as adding. After the refusal the root must still have
  // its old path.
  EXPECT_EQ(relocate_library_root(cat(), elsewhere.id, library + "/Trips/2024", std::nullopt).error(), inside);
  EXPECT_EQ(get_library_root_access(cat(), elsewhere.id)->path, library + "/Elsewhere");
  EXPECT_TRUE(add_library_root(cat(), library + "/Trips", std::nullopt)) << "the same folder again is no nesting";
  // A root is not compared with itself, otherwise moving it to the place it already has would
  // count as nesting.
  EXPECT_TRUE(relocate_library_root(cat(), trips.id, library + "/Trips", std::nullopt));
  // Trips-2 starts with the text of Trips but is its sibling, so the check has to respect the
  // separator between path components.
  fs::create_directories(library + "/Trips-2");
  EXPECT_TRUE(add_library_root(cat(), library + "/Trips-2", std::nullopt)) << "a name prefix is no nesting";
}

TEST_F(LibraryRootsTest, OfRacingAddsOfOneNewFolderExactlyOneMadeIt) {
  // Four threads add the same folder at once. A race may not show itself in a single round, so it
  // is repeated with a new folder each time.
  for (int round = 0; round < 20; ++round) {
    const std::string folder = library + "/race-" + std::to_string(round);
    fs::create_directories(folder);
    std::atomic<int> made = 0;
    std::vector<std::string> ids(4);
    std::vector<std::thread> adders;
    // The index is captured by value because the loop goes on changing it. Each thread writes to
    // its own slot of a vector that is already at full size, so the ids need no lock.
    for (std::size_t i = 0; i < ids.size(); ++i)
      adders.emplace_back([&, i] {
        bool created = false;
        auto root = add_library_root(cat(), folder, std::nullopt, &created);
        if (root) ids[i] = root->id;
        made += created;
      });
    for (auto& t : adders) t.join();
    // The flags add up to 1 when one call made the root and the other three found it. An add that
    // failed leaves an empty id, which would show up as a second entry in the set below.
    EXPECT_EQ(made, 1) << folder;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << folder;
  }
}

TEST_F(LibraryRootsTest, APassThatReadTheOldPlaceLeavesARelocatedRootAvailable) {
  auto root = add_root("Trips");
  write_file(library + "/Moved/a.jpg");
  add_photo(root, "a.jpg", 1);
  ASSERT_TRUE(relocate_library_root(cat(), root.id, library + "/Moved", std::nullopt));
  // The caller passes the path it looked at. The root has moved since, so the report about the old
  // place is accepted without an error but changes nothing; acting on it would take a reachable
  // folder offline.
  ASSERT_TRUE(mark_library_root_gone(cat(), root.id, library + "/Trips"));
  EXPECT_EQ(scalar("SELECT available FROM library_roots WHERE id = '" + root.id + "'"), "1");
  EXPECT_EQ(scalar("SELECT available FROM photos"), "1");
  // Here the path is the current one, so the root and its photo both become unavailable, read as 0
  // and 0.
  ASSERT_TRUE(mark_library_root_gone(cat(), root.id, library + "/Moved"));
  EXPECT_EQ(scalar("SELECT available FROM library_roots WHERE id = '" + root.id + "'") +
                scalar("SELECT available FROM photos"),
            "00");
}

}  // namespace lumivora::catalog::testing::library_roots_cases
