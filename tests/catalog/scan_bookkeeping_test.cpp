// What a scan records: the unchanged fast path, changed files, moves and swaps,
// and the end of a pass.
#include "catalog/edit_commit.h"
#include "catalog/lookups.h"
#include "catalog_fixture.h"

namespace lumivora::catalog::testing::scan_bookkeeping_cases {
namespace {

// Plays scan passes against one root by calling the catalog's scan functions with made-up file
// identities, fingerprints and pass tokens, then reads the rows back with plain SQL. A pass
// touches or upserts the files it finds, which stamps their rows with its token, and
// finish_root_scan then marks rows without that token as missing, within the limits the caller
// gives. decorate hangs user work and derived files on a photo, and count_for tells whether they
// survived. The last tests cover identity numbers too large for the database and the recording of
// picture keys.
class ScanBookkeepingTest : public CatalogTest {
 public:
  void SetUp() override {
    CatalogTest::SetUp();
    root = add_root("Trips");
  }
  // Gives the photo an override, a saved edit, a derivative and an asset file.
  void decorate(const std::string& id, const std::string& fp, const std::string& tag) {
    exec("INSERT INTO photo_overrides VALUES ('" + id + "', 'partial', 120, '" + fp + "', 0)");
    exec(
        "INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json, "
        "adjustments_json, revision, updated_at_ms) VALUES ('" +
        id + "', '" + fp + "', 1, 'e', '{}', '{}', 1, 0)");
    exec("INSERT INTO photo_derivatives VALUES ('" + id + "', '" + fp + "', 1, 'e', 'display', '" + tag +
         "-derived.jpg', 'image/jpeg', 1, 1, 1, 0)");
    exec(
        "INSERT INTO photo_edit_assets (id, photo_id, source_fingerprint, kind, relative_key, sha256, content_type, "
        "width, height, size_bytes, committed, created_at_ms) VALUES ('" +
        tag + "-asset', '" + id + "', '" + fp + "', 'mask', '" + tag + "-asset.png', '', 'image/png', 1, 1, 1, 1, 0)");
    write_file(cache_dir + "/" + tag + "-derived.jpg");
    write_file(cat().edit_assets_dir + "/" + tag + "-asset.png");
  }
  // Answers four digits in the order overrides, edits, derivatives, assets: "1111" means one of
  // each is still there, "0000" that all are gone.
  std::string count_for(const std::string& id) {
    return scalar("SELECT (SELECT COUNT(*) FROM photo_overrides WHERE photo_id = '" + id +
                  "') || (SELECT COUNT(*) FROM photo_edits WHERE photo_id = '" + id +
                  "') || (SELECT COUNT(*) FROM photo_derivatives WHERE photo_id = '" + id +
                  "') || (SELECT COUNT(*) FROM photo_edit_assets WHERE photo_id = '" + id + "')");
  }
  LibraryRoot root;
};

TEST_F(ScanBookkeepingTest, UnchangedFileTakesTheFastPathAndFollowsARename) {
  auto id = add_photo(root, "a.jpg", 11);
  decorate(id, "fp-1", "a");
  // The stored path is a.jpg, so the match comes from the identity, device 7 and inode 11,
  // together with the fingerprint. The outer result tells of errors, the inner optional whether a
  // row matched.
  auto touched = touch_unchanged_photo(cat(), root.id, "renamed.jpg", 7, 11, "fp-1", "pass-2");
  ASSERT_TRUE(touched) << touched.error();
  ASSERT_TRUE(touched->has_value());
  EXPECT_EQ((*touched)->id, id);
  EXPECT_FALSE((*touched)->needs_metadata);
  // Path and token are joined into one string; with a single row in the table no WHERE is needed.
  EXPECT_EQ(scalar("SELECT relative_path || scan_token FROM photos"), "renamed.jpgpass-2");
  EXPECT_EQ(count_for(id), "1111");
  // Another fingerprint, or an identity and a path that both differ, is no match.
  EXPECT_FALSE(touch_unchanged_photo(cat(), root.id, "renamed.jpg", 7, 11, "fp-other", "p").value());
  EXPECT_FALSE(touch_unchanged_photo(cat(), root.id, "x.jpg", 0, 0, "fp-1", "p").value());
  // With 0 for device and inode there is no identity to go by, and the path with the fingerprint
  // is enough. The line before fails because x.jpg isn't a stored path either.
  EXPECT_TRUE(touch_unchanged_photo(cat(), root.id, "renamed.jpg", 0, 0, "fp-1", "p").value());
}

TEST_F(ScanBookkeepingTest, MetadataIsReadAgainWhenStoredTextLacksInsta360Keys) {
  // A missing text always asks for a new read. For "insp" the text must also hold captureMode, and
  // with an "hdr" of "bracket" a bracketGroup too; "jpeg" is content with any of the texts tried
  // here.
  struct Case {
    const char* format;
    const char* metadata;  // nullptr for NULL
    bool needs;
  } cases[] = {
      {"jpeg", nullptr, true},
      {"jpeg", R"({"cameraMake":"Acme"})", false},
      {"insp", R"({"cameraMake":"Acme"})", true},
      {"insp", R"({"captureMode":"HDR","hdr":"bracket"})", true},
      {"insp", R"({"captureMode":"HDR","hdr":"bracket","bracketGroup":"g"})", false},
      {"insp", R"({"captureMode":"Photo"})", false},
  };
  for (const auto& c : cases) {
    auto id = add_photo(root, "m.jpg", 5);
    exec(std::string("UPDATE photos SET format = '") + c.format +
         "', metadata_json = " + (c.metadata ? "'" + std::string(c.metadata) + "'" : std::string("NULL")));
    auto touched = touch_unchanged_photo(cat(), root.id, "m.jpg", 7, 5, "fp-1", "p").value();
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->needs_metadata, c.needs) << c.format << " " << (c.metadata ? c.metadata : "NULL");
    // Clears the table for the next case, since the UPDATE above has no WHERE and m.jpg must start
    // as a new row each time.
    exec("DELETE FROM photos");
  }
}

TEST_F(ScanBookkeepingTest, ChangedContentDropsEverythingDerivedFromTheOldFile) {
  auto id = add_photo(root, "a.jpg", 11);
  decorate(id, "fp-1", "a");
  exec("UPDATE photos SET thumbnail_key = 'kept-thumb.jpg'");
  // Same path and same inode with another fingerprint is an edit in place: the photo keeps its id
  // but loses what was made from the old content, rows and files alike.
  auto s = scanned(root.id, "a.jpg", 11, "fp-2");
  auto same = upsert_scanned_photo(cat(), s);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, id);
  EXPECT_EQ(count_for(id), "0000");
  EXPECT_FALSE(fs::exists(cache_dir + "/a-derived.jpg"));
  EXPECT_FALSE(fs::exists(cat().edit_assets_dir + "/a-asset.png"));
  // The old thumbnail key outlives the change because this scan brought none; a scan that does
  // bring one replaces it, as the next upsert shows.
  EXPECT_EQ(scalar("SELECT fingerprint || thumbnail_key FROM photos"), "fp-2kept-thumb.jpg");
  s.thumbnail_key = "new-thumb.jpg";
  ASSERT_TRUE(upsert_scanned_photo(cat(), s));
  EXPECT_EQ(scalar("SELECT thumbnail_key FROM photos"), "new-thumb.jpg");
}

TEST_F(ScanBookkeepingTest, TwoFilesThatSwappedNamesKeepTheirRowsAndEdits) {
  auto a = add_photo(root, "a.jpg", 1, "fp-a");
  auto b = add_photo(root, "b.jpg", 2, "fp-b");
  decorate(a, "fp-a", "a");
  decorate(b, "fp-b", "b");
  // After the swap, the file at a.jpg is b's file and the other way round.
  for (auto [path, inode, fp] : {std::tuple{"a.jpg", 2, "fp-b"}, std::tuple{"b.jpg", 1, "fp-a"}}) {
    auto touched = touch_unchanged_photo(cat(), root.id, path, 7, inode, fp, "pass-2");
    ASSERT_TRUE(touched) << touched.error();
    ASSERT_TRUE(touched->has_value()) << path;
  }
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2"));
  // The string is the path followed by the available flag, so "b.jpg1" means present at b.jpg.
  EXPECT_EQ(scalar("SELECT relative_path || available FROM photos WHERE id = '" + a + "'"), "b.jpg1");
  EXPECT_EQ(scalar("SELECT relative_path || available FROM photos WHERE id = '" + b + "'"), "a.jpg1");
  EXPECT_EQ(count_for(a) + count_for(b), "11111111");
  EXPECT_TRUE(fs::exists(cat().edit_assets_dir + "/a-asset.png"));
}

// The upsert must look for identity with fingerprint before it looks at the path. Otherwise fp-b
// at a.jpg would count as new content for a's row and delete its edits, which the "1111" rules
// out. The row count of 2 shows that no third photo was made on the way.
TEST_F(ScanBookkeepingTest, SwapSeenThroughTheUpsertAlsoKeepsBothRows) {
  auto a = add_photo(root, "a.jpg", 1, "fp-a");
  auto b = add_photo(root, "b.jpg", 2, "fp-b");
  decorate(a, "fp-a", "a");
  ASSERT_TRUE(upsert_scanned_photo(cat(), scanned(root.id, "a.jpg", 2, "fp-b", "pass-2")));
  ASSERT_TRUE(upsert_scanned_photo(cat(), scanned(root.id, "b.jpg", 1, "fp-a", "pass-2")));
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2"));
  EXPECT_EQ(scalar("SELECT relative_path FROM photos WHERE id = '" + a + "'"), "b.jpg");
  EXPECT_EQ(scalar("SELECT relative_path FROM photos WHERE id = '" + b + "'"), "a.jpg");
  EXPECT_EQ(count_for(a), "1111");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), "2");
}

TEST_F(ScanBookkeepingTest, FileMovedOntoAnotherRowsPathLeavesThatRowMissingNotDeleted) {
  auto moved = add_photo(root, "from.jpg", 1, "fp-m");
  auto old = add_photo(root, "to.jpg", 2, "fp-o");
  decorate(old, "fp-o", "o");
  ASSERT_TRUE(upsert_scanned_photo(cat(), scanned(root.id, "to.jpg", 1, "fp-m", "pass-2")));
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2"));
  EXPECT_EQ(scalar("SELECT relative_path || available FROM photos WHERE id = '" + moved + "'"), "to.jpg1");
  // The path to.jpg is still taken when the pass ends, so the old row keeps its displaced path,
  // built from its id and former name, and is marked missing. Its edits stay, and get_photo turns
  // the path back into to.jpg.
  EXPECT_EQ(scalar("SELECT relative_path || available FROM photos WHERE id = '" + old + "'"),
            displaced_relative_path(old, "to.jpg") + "0");
  EXPECT_EQ(count_for(old), "1111");
  EXPECT_EQ(get_photo(cat(), old)->relative_path, "to.jpg") << "a user never sees the moved-aside path";
}

TEST_F(ScanBookkeepingTest, ANewFileGivenADeletedFilesInodeNumberIsANewPhoto) {
  auto gone = add_photo(root, "gone.jpg", 5, "fp-gone");
  decorate(gone, "fp-gone", "g");
  // Inode 5 matches the old row, but neither path nor fingerprint does. An inode number alone
  // isn't proof of the same file, since file systems hand out freed numbers again; taking the
  // match would give the new picture the old one's edits.
  auto fresh = upsert_scanned_photo(cat(), scanned(root.id, "new.jpg", 5, "fp-new", "pass-2"));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(*fresh, gone);
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2"));
  EXPECT_EQ(scalar("SELECT relative_path || available FROM photos WHERE id = '" + gone + "'"), "gone.jpg0");
  EXPECT_EQ(count_for(gone), "1111") << "the deleted photo keeps its edits while it is missing";
  EXPECT_TRUE(fs::exists(cache_dir + "/g-derived.jpg"));
  // Changed in place, the same inode number at the same path is still its photo.
  EXPECT_EQ(upsert_scanned_photo(cat(), scanned(root.id, "new.jpg", 5, "fp-changed", "pass-3")).value(), *fresh);
}

TEST_F(ScanBookkeepingTest, APartialPassJudgesListedFoldersAndKeepsOnlyWhatLiesUnderUnreadOnes) {
  auto gone = add_photo(root, "gone.jpg", 1);
  auto locked = add_photo(root, "locked/kept.jpg", 2);
  auto deeper = add_photo(root, "locked/deeper/kept.jpg", 3);
  // Shares its first letters with the unread folder "locked" but doesn't lie in it. A plain prefix
  // comparison would wrongly spare this row.
  auto beside = add_photo(root, "locked-not/gone.jpg", 4);
  auto moved = add_photo(root, "a.jpg", 5, "fp-a");
  // Another file takes a.jpg; the row moved aside gets its name back when it
  // is free again at the end of the pass, partial or not.
  auto other = add_photo(root, "b.jpg", 6, "fp-b");
  // Inode 6 brings the other row to a.jpg and pushes the first one to a path under /displaced/.
  // Deleting the other row afterwards frees the name, so the finish can hand it back before
  // marking that photo missing.
  ASSERT_TRUE(touch_unchanged_photo(cat(), root.id, "a.jpg", 7, 6, "fp-b", "pass-2").value());
  ASSERT_TRUE(scalar("SELECT relative_path FROM photos WHERE id = '" + moved + "'").starts_with("/displaced/"));
  exec("DELETE FROM photos WHERE id = '" + other + "'");
  // A missing time on a row that is still available is an odd state chosen on purpose: if the
  // finish wrote either column, "1:42" would change.
  exec("UPDATE photos SET missing_since_at_ms = 42 WHERE id = '" + locked + "'");
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2", {"locked"}));
  auto state = [&](const std::string& id) {
    return scalar(
        "SELECT relative_path || ':' || available || ':' || COALESCE(missing_since_at_ms, 'present') "
        "FROM photos WHERE id = '" +
        id + "'");
  };
  // Only the start is compared, because the missing time is set by the finish and can't be known
  // beforehand.
  EXPECT_TRUE(state(gone).starts_with("gone.jpg:0:")) << state(gone);
  EXPECT_TRUE(state(beside).starts_with("locked-not/gone.jpg:0:")) << state(beside);
  EXPECT_EQ(state(locked), "locked/kept.jpg:1:42") << "kept exactly as it was";
  EXPECT_EQ(state(deeper), "locked/deeper/kept.jpg:1:present");
  EXPECT_TRUE(state(moved).starts_with("a.jpg:0:")) << state(moved);
  EXPECT_NE(scalar("SELECT last_scan_at_ms FROM library_roots WHERE id = '" + root.id + "'"), "NULL")
      << "a partial pass ran to its end: it is the root's last scan";
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-3", {""}));  // the root itself unread
  EXPECT_EQ(state(deeper), "locked/deeper/kept.jpg:1:present");
}

TEST_F(ScanBookkeepingTest, RenameWithoutIdentityMakesANewRowAndTheOldOneGoesMissing) {
  auto old = add_photo(root, "a.jpg", 0);
  // Equal content isn't enough for a match: without an identity and with a new path, fp-1 alone
  // could just as well belong to a copy. The scan therefore adds b.jpg as a new photo.
  EXPECT_FALSE(touch_unchanged_photo(cat(), root.id, "b.jpg", 0, 0, "fp-1", "pass-2").value());
  auto fresh = upsert_scanned_photo(cat(), scanned(root.id, "b.jpg", 0, "fp-1", "pass-2")).value();
  EXPECT_NE(fresh, old);
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2"));
  // The two digits are available = 0 and a missing time that is set.
  EXPECT_EQ(scalar("SELECT available || (missing_since_at_ms IS NOT NULL) FROM photos WHERE id = '" + old + "'"), "01");
  EXPECT_NE(scalar("SELECT last_scan_at_ms FROM library_roots WHERE id = '" + root.id + "'"), "NULL");
}

TEST_F(ScanBookkeepingTest, FinishKeepsTheFirstMissingTimeAndSeenFilesStayPresent) {
  auto gone = add_photo(root, "gone.jpg", 1);
  auto failed = add_photo(root, "failed.jpg", 2);
  exec("UPDATE photos SET missing_since_at_ms = 42 WHERE id = '" + gone + "'");
  ASSERT_TRUE(mark_photo_seen(cat(), root.id, "failed.jpg", "pass-2"));
  // Marking a path that has no row succeeds without doing anything, so a scan can report a file it
  // failed to read without knowing whether it is in the catalog.
  ASSERT_TRUE(mark_photo_seen(cat(), root.id, "no-such.jpg", "pass-2"));
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2"));
  EXPECT_EQ(scalar("SELECT available || ':' || missing_since_at_ms FROM photos WHERE id = '" + gone + "'"), "0:42");
  EXPECT_EQ(scalar("SELECT available FROM photos WHERE id = '" + failed + "'"), "1");
  // No row carries the token pass-3, so the photo seen in pass-2 goes missing too: being seen
  // counts for one pass only.
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-3"));  // a pass that saw nothing
  EXPECT_EQ(scalar("SELECT SUM(available) FROM photos"), "0");
}

TEST_F(ScanBookkeepingTest, AJudgedFinishMarksOnlyTheNamedRowsThePassDidNotSee) {
  // The pass read all of these at its start; it found "kept" unchanged and
  // left it alone, and "later" was added while it ran.
  auto kept = add_photo(root, "kept.jpg", 1);
  auto gone = add_photo(root, "gone.jpg", 2);
  auto touched = add_photo(root, "touched.jpg", 3);
  auto locked = add_photo(root, "locked/under.jpg", 4);
  auto already = add_photo(root, "already.jpg", 5);
  exec("UPDATE photos SET available = 0, missing_since_at_ms = 42 WHERE id = '" + already + "'");
  ASSERT_TRUE(mark_photo_seen(cat(), root.id, "touched.jpg", "pass-2"));
  auto later = add_photo(root, "later.jpg", 6);
  // Leaves out kept and later, neither of which carries the token pass-2; without this list the
  // finish would mark both missing. Of the four named, touched is saved by its token and locked by
  // the unread folder, so only gone changes state.
  const std::vector<std::string> judged{gone, touched, locked, already};
  ASSERT_TRUE(finish_root_scan(cat(), root.id, "pass-2", {"locked"}, &judged));
  auto state = [&](const std::string& id) {
    return scalar("SELECT available || ':' || COALESCE(missing_since_at_ms, 'present') FROM photos WHERE id = '" + id +
                  "'");
  };
  EXPECT_EQ(state(kept), "1:present");
  EXPECT_EQ(state(later), "1:present");
  EXPECT_EQ(state(touched), "1:present");
  EXPECT_EQ(state(locked), "1:present") << "under an unread folder";
  EXPECT_TRUE(state(gone).starts_with("0:")) << state(gone);
  EXPECT_NE(state(gone), "0:present");
  EXPECT_EQ(state(already), "0:42") << "the first missing time stays";
}

TEST_F(ScanBookkeepingTest, IdentityAboveTheSignedRangeIsCappedAndMatchedAgain) {
  auto s = scanned(root.id, "big.jpg", 18446744073709551615ULL, "fp-big");
  s.device_id = 18446744073709551615ULL;
  auto id = upsert_scanned_photo(cat(), s).value();
  // SQLite stores integers as signed 64-bit, so 18446744073709551615 is cut to the largest such
  // value, 9223372036854775807.
  EXPECT_EQ(scalar("SELECT device_id FROM photos"), "9223372036854775807");
  // The path differs, so only the identity can match, and it does because the lookup caps the
  // numbers as the write did. Different numbers above the limit become equal this way, which
  // leaves the fingerprint to tell such files apart.
  auto touched = touch_unchanged_photo(cat(), root.id, "moved.jpg", s.device_id, s.inode, "fp-big", "p").value();
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->id, id);
}

TEST_F(ScanBookkeepingTest, ThumbnailKeysAreRecordedAndCleared) {
  auto id = add_photo(root, "a.jpg", 1);
  ASSERT_TRUE(set_photo_thumbnail_key(cat(), id, "t.jpg"));
  EXPECT_EQ(scalar("SELECT thumbnail_key FROM photos"), "t.jpg");
  ASSERT_TRUE(clear_photo_thumbnail_key(cat(), id));
  // The column is a real NULL; scalar() gives it back as the text "NULL".
  EXPECT_EQ(scalar("SELECT thumbnail_key FROM photos"), "NULL");
}

// Every picture served records its key: one already recorded commits nothing
// (each commit makes every reader count the photo list again), while a changed
// key, also one changed by another connection, is written.
TEST_F(ScanBookkeepingTest, AKeyRecordedAgainCommitsNothingAndAChangedOneIsWritten) {
  auto id = add_photo(root, "a.jpg", 1);
  sqlite3* watcher = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &watcher), SQLITE_OK);
  const auto commits_seen = [&] {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    const auto version = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
  };
  ASSERT_TRUE(set_photo_thumbnail_key(cat(), id, "t.jpg"));
  ASSERT_TRUE(set_photo_display_key(cat(), id, "d.jpg"));
  // Taken after both keys were first written, so the two repeated calls below are the only commits
  // that could move it.
  const auto before = commits_seen();
  ASSERT_TRUE(set_photo_thumbnail_key(cat(), id, "t.jpg"));
  ASSERT_TRUE(set_photo_display_key(cat(), id, "d.jpg"));
  EXPECT_EQ(commits_seen(), before);

  ASSERT_TRUE(set_photo_thumbnail_key(cat(), id, "u.jpg"));
  EXPECT_NE(commits_seen(), before);
  EXPECT_EQ(scalar("SELECT thumbnail_key || display_key FROM photos"), "u.jpgd.jpg");
  // Empties both keys behind the catalog's back. A skip that relied on the key last written, and
  // not on what the row holds now, would take u.jpg and d.jpg for already recorded and leave the
  // columns NULL.
  run_sql(db_path, "UPDATE photos SET thumbnail_key = NULL, display_key = NULL");
  ASSERT_TRUE(set_photo_thumbnail_key(cat(), id, "u.jpg"));
  ASSERT_TRUE(set_photo_display_key(cat(), id, "d.jpg"));
  EXPECT_EQ(scalar("SELECT thumbnail_key || display_key FROM photos"), "u.jpgd.jpg");
  sqlite3_close(watcher);
}

}  // namespace
}  // namespace lumivora::catalog::testing::scan_bookkeeping_cases
