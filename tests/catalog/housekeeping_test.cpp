// Settings, derivative records, storage figures, cache clearing and the
// catalog side of the unused-data scan.
#include "catalog/housekeeping.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "catalog/derivatives.h"
#include "catalog/edit_commit.h"
#include "catalog/settings_store.h"
#include "catalog_fixture.h"
#include "permissions_bind.h"

namespace lumivora::catalog::testing::housekeeping_cases {
namespace {

using SettingsTest = CatalogTest;

// With no row stored, loading hands back the defaults and writes nothing, so the row count stays
// 0. Both limit bounds are inclusive: 256 * 1024 * 1024 = 268435456 and 20 * 1024^3 = 21474836480
// are stored, while one byte below the first or above the second is refused.
TEST_F(SettingsTest, DefaultsUntilStoredAndRangeChecks) {
  EXPECT_EQ(load_app_settings(cat()).value(), AppSettings{});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings"), "0");
  struct Case {
    const char* theme;
    std::uint64_t limit;
    const char* error;  // nullptr when stored
  } cases[] = {
      {"dark", 268435456, nullptr},
      {"light", 21474836480ULL, nullptr},
      {"system", 268435455, "Cache limit must be between 256 MB and 20 GB"},
      {"system", 21474836481ULL, "Cache limit must be between 256 MB and 20 GB"},
      {"system", 0, "Cache limit must be between 256 MB and 20 GB"},
      {"Dark", 268435456, "Theme must be system, light, or dark"},
      {"auto", 0, "Theme must be system, light, or dark"},
  };
  // The last case breaks both rules and expects the theme message, which pins the order of the
  // checks: theme first, then cache limit. Each accepted save is read back at once, so a value
  // lost between writing and reading shows up in its own case.
  for (const auto& c : cases) {
    AppSettings s;
    s.theme = c.theme;
    s.cache_limit_bytes = c.limit;
    auto r = catalog_save_app_settings(cat(), s);
    if (c.error) {
      ASSERT_FALSE(r) << c.theme << c.limit;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(load_app_settings(cat()).value(), s);
    }
  }
  // The leading 1 is the row count joined to the JSON, so the saves share one row. That row still
  // holds the light theme, the last accepted save, which shows that the five refused cases after
  // it left the stored value alone. Key names, their order and the explicit null are part of the
  // stored format.
  EXPECT_EQ(
      scalar("SELECT COUNT(*) || value_json FROM settings"),
      R"(1{"theme":"light","cacheLimitBytes":21474836480,"checkForUpdatesAutomatically":true,"skippedVersion":null})");
  AppSettings skipping;
  skipping.skipped_version = "1.2.3";
  ASSERT_TRUE(catalog_save_app_settings(cat(), skipping));
  EXPECT_EQ(load_app_settings(cat())->skipped_version, "1.2.3");
  // Pre-release and build suffixes belong to an acceptable version and must survive the round trip
  // unchanged.
  skipping.skipped_version = "1.2.3-rc.1+build.5";
  ASSERT_TRUE(catalog_save_app_settings(cat(), skipping));
  EXPECT_EQ(load_app_settings(cat())->skipped_version, "1.2.3-rc.1+build.5");
}

TEST_F(SettingsTest, AStoredSkippedVersionThatIsNoVersionSkipsNothing) {
  // The rows go in by plain SQL to bypass the save function. The three values are a good version
  // followed by an escaped NUL character, a word, and a run of 100000 digits.
  for (const std::string& stored :
       {std::string(R"("1.2.3\u0000")"), std::string(R"("latest")"), "\"" + std::string(100000, '9') + "\""}) {
    exec("DELETE FROM settings");
    exec(R"(INSERT INTO settings VALUES ('app', '{"theme":"dark","cacheLimitBytes":268435456,)"
         R"("checkForUpdatesAutomatically":false,"skippedVersion":)" +
         stored + "}')");
    auto read = load_app_settings(cat());
    ASSERT_TRUE(read) << read.error();
    // A bad version costs just that one field. The theme next to it is still read, and the load
    // succeeds, so one odd value does not throw away the user's other settings.
    EXPECT_EQ(read->skipped_version, std::nullopt);
    EXPECT_EQ(read->theme, "dark");
    EXPECT_EQ(load_app_settings_for_update(cat())->skipped_version, std::nullopt);
  }
}

TEST_F(SettingsTest, UnreadableSettingsAreReportedButDoNotBlockTheUpdate) {
  // The object is valid JSON but lacks a required field. A plain load must fail and say which
  // field is missing and where, instead of filling the gap with a default.
  exec(R"(INSERT INTO settings VALUES ('app', '{"theme":"dark"}'))");
  auto read = load_app_settings(cat());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message().find("missing field `cacheLimitBytes`"), std::string::npos) << read.error();
  EXPECT_NE(read.error().message().find(" at line 1 column "), std::string::npos) << read.error();
  auto base = load_app_settings_for_update(cat());
  ASSERT_TRUE(base) << base.error();
  // The update path falls back to the full defaults and does not merge in the fields it could
  // read. Without this fallback a damaged row could never be replaced, because changing a setting
  // starts from the loaded values. The save that follows makes the plain load work again.
  EXPECT_EQ(*base, AppSettings{});
  base->theme = "dark";
  ASSERT_TRUE(catalog_save_app_settings(cat(), *base));
  EXPECT_EQ(load_app_settings(cat())->theme, "dark");
}

// Shared start for the derivative, cache and tidy tests: one library photo whose edit has been
// committed once. A derivative belongs to a particular edit revision, so the tests need revision 1
// to exist before they record anything.
class DerivativesTest : public CatalogTest {
 public:
  void SetUp() override {
    CatalogTest::SetUp();
    root = add_root("Trips");
    photo = add_photo(root, "pano.jpg", 1, "fp-1");
    EditCommitInput in;
    in.photo_id = photo;
    in.fingerprint = "fp-1";
    in.engine_version = "wic-direct2d-auto-v1";
    // A fatal failure here makes the test framework skip the test body, so no test runs without
    // its committed edit.
    ASSERT_TRUE(commit_photo_edit(cat(), in));  // revision 1
  }
  // Photo, fingerprint and engine repeat what SetUp committed, so revision 1 describes the current
  // edit and other revisions do not. Callers vary just the revision and the cache key.
  DerivativeRecord rendition(std::uint64_t revision, const std::string& key) {
    return {photo, "fp-1", "wic-direct2d-auto-v1", "display", key, "image/jpeg", revision, 100, 20, 10};
  }
  LibraryRoot root;
  std::string photo;
};

TEST_F(DerivativesTest, RecordsOnlyWhileTheEditIsCurrent) {
  ASSERT_TRUE(catalog_record_derivative(cat(), rendition(1, "a.jpg")));
  auto second = rendition(1, "b.jpg");
  // The largest unsigned 64-bit value does not fit SQLite's signed integers. It is stored as
  // 9223372036854775807, that is 2^63 - 1, instead of wrapping round to -1.
  second.size_bytes = 18446744073709551615ULL;
  ASSERT_TRUE(catalog_record_derivative(cat(), second));
  // The text reads as count 1, key b.jpg, then the capped size. Recording again for the same
  // photo, revision and kind replaces the earlier row, so a.jpg is gone.
  EXPECT_EQ(scalar("SELECT COUNT(*) || cache_key || size_bytes FROM photo_derivatives"), "1b.jpg9223372036854775807");
  auto found = catalog_get_derivative(cat(), photo, 1, "display").value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->cache_key, "b.jpg");
  EXPECT_EQ(found->size_bytes, 9223372036854775807ULL);
  // A lookup must match both revision and kind. A miss is a successful call with an empty result,
  // not an error.
  EXPECT_FALSE(catalog_get_derivative(cat(), photo, 2, "display").value());
  EXPECT_FALSE(catalog_get_derivative(cat(), photo, 1, "thumbnail").value());

  // Revision 3 was never committed, so a rendering made for it is turned away. An unavailable
  // photo gives a different message, even when the revision is the right one.
  EXPECT_EQ(catalog_record_derivative(cat(), rendition(3, "c.jpg")).error(),
            "The photo edit changed before rendering finished");
  exec("UPDATE photos SET available = 0");
  EXPECT_EQ(catalog_record_derivative(cat(), rendition(1, "c.jpg")).error(), "The photo edit no longer exists");
}

TEST_F(DerivativesTest, CacheKeysMustBePlainNames) {
  // A key has to name one entry directly inside the cache folder. Both slash styles are refused
  // whatever the platform, as are the empty name and the dot names that would lead to the folder
  // itself or its parent.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs", "C:/x"})
    EXPECT_EQ(derivative_cache_path(cat(), bad).error(), "Invalid cache key") << bad;
  EXPECT_EQ(derivative_cache_path(cat(), "C:").value(), cache_dir + "/C:");  // an ordinary name on Linux
  EXPECT_EQ(derivative_cache_path(cat(), "thumb.jpg").value(), cache_dir + "/thumb.jpg");
  // The name link.jpg is plain enough, so this refusal comes from looking at the entry on disk. A
  // name with no file behind it, such as thumb.jpg above, is still accepted, since a path is
  // needed before the file is written.
  write_file(dir + "/target.jpg");
  fs::create_symlink(dir + "/target.jpg", cache_dir + "/link.jpg");
  EXPECT_EQ(derivative_cache_path(cat(), "link.jpg").error(), "Invalid cache key");
}

TEST_F(DerivativesTest, ForgettingKeysClearsPhotoColumnsAndRows) {
  auto other = add_photo(root, "other.jpg", 2);
  // One key sits in the thumbnail column of the first photo and the display column of the second,
  // so each column has to be cleared on its own without touching its neighbour.
  exec("UPDATE photos SET thumbnail_key = 'shared.jpg', display_key = 'd1.jpg' WHERE id = '" + photo + "'");
  exec("UPDATE photos SET thumbnail_key = 't2.jpg', display_key = 'shared.jpg' WHERE id = '" + other + "'");
  ASSERT_TRUE(catalog_record_derivative(cat(), rendition(1, "r.jpg")));
  ASSERT_TRUE(forget_cache_keys(cat(), {"shared.jpg", "r.jpg", "unused.jpg"}));
  // Rows come in path order, other.jpg before pano.jpg. The first keeps its thumbnail t2.jpg and
  // loses its display key, the second loses its thumbnail and keeps d1.jpg, with a dash for each
  // cleared column.
  EXPECT_EQ(scalar("SELECT group_concat(COALESCE(thumbnail_key, '-') || COALESCE(display_key, '-'), ',') FROM "
                   "(SELECT * FROM photos ORDER BY relative_path)"),
            "t2.jpg-,-d1.jpg");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_derivatives"), "0");
  // An exception thrown inside the callback comes back as a failed status and does not escape to
  // the caller.
  auto failed = catalog->with_connection([](const Connection&) -> Status { throw std::runtime_error("x"); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(forget_cache_keys(cat(), {}));  // no lock taken for nothing to forget
}

TEST_F(DerivativesTest, StorageFiguresAndCacheStatistics) {
  auto figures = read_storage_usage_figures(cat()).value();
  EXPECT_EQ(figures.saved_edit_count, 1u);
  EXPECT_FALSE(figures.last_audit_at_ms);
  // SQLite may keep a write-ahead log and a shared-memory file beside the database. They count
  // towards the catalog's size when present, so the expected sum adds whichever exist.
  std::uint64_t expected_bytes = fs::file_size(db_path);
  for (const char* suffix : {"-wal", "-shm"})
    if (fs::exists(db_path + suffix)) expected_bytes += fs::file_size(db_path + suffix);
  EXPECT_EQ(figures.catalog_bytes, expected_bytes);

  ASSERT_TRUE(record_storage_audit_time(cat(), -42));
  EXPECT_EQ(read_storage_usage_figures(cat())->last_audit_at_ms, -42);
  // A fraction, a quoted number and text that is not JSON each read as no audit time. The other
  // storage figures stay available, because the call itself still succeeds.
  for (const char* bad : {"1.5", "\"12\"", "abc"}) {
    exec(std::string("UPDATE settings SET value_json = '") + bad + "' WHERE key = 'storage.lastAuditAtMs'");
    EXPECT_FALSE(read_storage_usage_figures(cat())->last_audit_at_ms) << bad;
  }

  write_file(cache_dir + "/a.jpg", "12345");
  write_file(cache_dir + "/.a.jpg.tmp", "12");
  fs::create_directories(cache_dir + "/sub");
  write_file(cache_dir + "/sub/inner.jpg", "123456789");
  auto stats = compute_cache_stats(cat()).value();
  // The 7 bytes are 5 for a.jpg plus 2 for the hidden temporary, which counts as a file too. The 9
  // bytes in the subfolder are left out, as the walk does not descend.
  EXPECT_EQ(stats, (CacheStats{7, 2, 2147483648ULL}));
  // A cache folder that is gone altogether counts as an empty cache, not as a failure.
  fs::remove_all(cache_dir);
  EXPECT_EQ(compute_cache_stats(cat()).value(), (CacheStats{0, 0, 2147483648ULL}));
}

TEST_F(DerivativesTest, ClearingDeletesFilesThenForgetsEveryKey) {
  write_file(cache_dir + "/a.jpg", "12345");
  fs::create_directories(cache_dir + "/sub");
  write_file(cache_dir + "/sub/inner.jpg");
  write_file(dir + "/outside.jpg");
  fs::create_symlink(dir + "/outside.jpg", cache_dir + "/link.jpg");
  exec("UPDATE photos SET thumbnail_key = 'a.jpg', display_key = 'a.jpg'");
  ASSERT_TRUE(catalog_record_derivative(cat(), rendition(1, "r.jpg")));

  auto stats = clear_derivative_caches(cat());
  ASSERT_TRUE(stats) << stats.error();
  // The figures describe the cache after clearing. They are zero although sub/inner.jpg is still
  // there, because neither clearing nor counting goes into subfolders.
  EXPECT_EQ(*stats, (CacheStats{0, 0, 2147483648ULL}));
  EXPECT_TRUE(fs::exists(cache_dir + "/sub/inner.jpg"));
  // Clearing must not reach through a link, so the file that link.jpg points to outside the cache
  // has to survive.
  EXPECT_TRUE(fs::exists(dir + "/outside.jpg"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE thumbnail_key IS NOT NULL OR display_key IS NOT NULL") +
                scalar("SELECT COUNT(*) FROM photo_derivatives"),
            "00");
}

TEST_F(DerivativesTest, FailedDeletionStopsClearingBeforeTheCatalogForgets) {
  write_file(cache_dir + "/a.jpg");
  exec("UPDATE photos SET thumbnail_key = 'a.jpg'");
  // Removing a file needs write permission on its folder, not on the file. With read and execute
  // left, the folder can still be listed but nothing in it can be deleted.
  fs::permissions(cache_dir, fs::perms::owner_read | fs::perms::owner_exec);
  // The lambda limits the lifetime of the bind object to this one call, so it is gone before the
  // permissions are put back.
  auto r = [&] {
    lumivora_test::PermissionsBind bind;
    return clear_derivative_caches(cat());
  }();
  // Restored ahead of the assertions, since a fatal one returns at once and would leave a folder
  // that cannot be cleaned up.
  fs::permissions(cache_dir, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied");
  // Files go first and catalog keys second. When a deletion fails, the key is kept and still
  // points to the file that remains; the other order would leave a file on disk that no row
  // mentions.
  EXPECT_EQ(scalar("SELECT thumbnail_key FROM photos"), "a.jpg");
}

// Holds three photos: one missing from an available root, one present in it, and one missing from
// a root that is itself offline. Just the first may count as unused, because an offline folder
// says nothing about whether its photos still exist.
class UnusedDataTest : public CatalogTest {
 public:
  void SetUp() override {
    CatalogTest::SetUp();
    root = add_root("Trips");
    offline = add_root("Offline");
    missing = add_photo(root, "b/missing.jpg", 1);
    present = add_photo(root, "a/present.jpg", 2);
    other = add_photo(offline, "gone.jpg", 3);
    exec("UPDATE photos SET available = 0, missing_since_at_ms = 77 WHERE id IN ('" + missing + "', '" + other + "')");
    exec("UPDATE library_roots SET available = 0 WHERE id = '" + offline.id + "'");
    // The same key in both columns lets the tests check that it is reported once.
    exec("UPDATE photos SET thumbnail_key = 'shared.jpg', display_key = 'shared.jpg' WHERE id = '" + missing + "'");
    // This edit is inactive and was made for another fingerprint, yet the scan still has to report
    // it as a saved edit, so that the loss of old work is not hidden.
    exec(
        "INSERT INTO photo_edits (photo_id, source_fingerprint, recipe_version, engine_version, auto_baseline_json, "
        "adjustments_json, active, revision, updated_at_ms) VALUES ('" +
        missing +
        "', 'old', 1, 'e', '{}', '{}', 0, "
        "1, 0)");
    exec("INSERT INTO photo_derivatives VALUES ('" + missing +
         "', 'fp-1', 1, 'e', 'display', 'shared-d.jpg', "
         "'image/jpeg', 1, 1, 1, 0)");
  }
  // Matches the row that SetUp prepared, including the missing time 77. Deletion compares these
  // values with the catalog, so a test changes one side to provoke a refusal.
  AbandonedPhotoIdentity identity() { return {missing, root.id, root.path, "b/missing.jpg", "fp-1", 77}; }
  LibraryRoot root, offline;
  std::string missing, present, other;
};

TEST_F(UnusedDataTest, CandidatesAreMissingPhotosOfAvailableRoots) {
  EXPECT_TRUE(catalog_abandoned_candidates(cat(), {}).value().empty());
  // All the roots are asked for, and still one row comes back. The photo in Trips that is present
  // and the one in the offline root are both passed over.
  auto rows = catalog_abandoned_candidates(cat(), {root.id, offline.id, "others"});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = rows->front();
  EXPECT_EQ(row.photo_id, missing);
  EXPECT_EQ(row.root_name, "Trips");
  EXPECT_EQ(row.missing_since_at_ms, 77);
  EXPECT_TRUE(row.has_saved_edit);
  // Keys from the photo columns and from the derivative rows are merged, without duplicates and in
  // byte order: the hyphen sorts before the dot, so shared-d.jpg precedes shared.jpg.
  EXPECT_EQ(row.cache_keys, (std::vector<std::string>{"shared-d.jpg", "shared.jpg"}));
  auto referenced = list_referenced_cache_keys(cat()).value();
  EXPECT_EQ(referenced, (std::set<std::string>{"shared-d.jpg", "shared.jpg"}));
}

TEST_F(UnusedDataTest, DeletionIsGuardedByWhatTheScanRecorded) {
  // Each case makes the recorded identity and the catalog disagree, or adds an active upload.
  // Either setup changes the catalog and undo puts it back, or change alters the identity that is
  // passed in.
  struct Case {
    const char* name;
    std::string setup, undo;
    std::function<void(AbandonedPhotoIdentity&)> change;
  } refused[] = {
      {"found again", "UPDATE photos SET available = 1 WHERE id = '" + missing + "'",
       "UPDATE photos SET available = 0 WHERE id = '" + missing + "'", nullptr},
      {"new missing time", "UPDATE photos SET missing_since_at_ms = 78 WHERE id = '" + missing + "'",
       "UPDATE photos SET missing_since_at_ms = 77 WHERE id = '" + missing + "'", nullptr},
      {"root offline", "UPDATE library_roots SET available = 0 WHERE id = '" + root.id + "'",
       "UPDATE library_roots SET available = 1 WHERE id = '" + root.id + "'", nullptr},
      {"root moved", "", "", [](AbandonedPhotoIdentity& i) { i.root_path += "-elsewhere"; }},
      {"re-fingerprinted", "", "", [](AbandonedPhotoIdentity& i) { i.fingerprint = "fp-2"; }},
      {"uploading",
       "INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state, total_bytes, "
       "created_at_ms, updated_at_ms) VALUES ('t', '" +
           missing + "', 'f', 'u', 'PUT', '{}', 'T', 'uploading', 1, 0, 0)",
       "DELETE FROM transfers", nullptr},
  };
  for (const auto& c : refused) {
    if (!c.setup.empty()) exec(c.setup);
    auto id = identity();
    if (c.change) c.change(id);
    auto r = catalog_delete_abandoned_photo(cat(), id);
    if (!c.undo.empty()) exec(c.undo);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // A refusal is a successful call with removed set to false. Changes between scan and deletion
    // are expected, so they are not treated as errors.
    EXPECT_FALSE(r->removed) << c.name;
  }
  // The same transfer in the completed state no longer protects the photo. Its id can be used
  // again because the uploading case deleted its row.
  exec(
      "INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state, total_bytes, "
      "created_at_ms, updated_at_ms) VALUES ('t', '" +
      missing + "', 'f', 'u', 'PUT', '{}', 'T', 'completed', 1, 0, 0)");
  auto removed = catalog_delete_abandoned_photo(cat(), identity()).value();
  EXPECT_TRUE(removed.removed);
  EXPECT_EQ(removed.cache_keys, (std::vector<std::string>{"shared-d.jpg", "shared.jpg"}));
  // Read as 0 edits and 2 photos: the edit went with its photo, while the present photo and the
  // one in the offline root stay.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edits") + scalar("SELECT COUNT(*) FROM photos"), "02");
}

// Dates a file back to an earlier run of the program.
void written_an_hour_ago(const std::string& path) {
  // File times use their own clock type, so the moment is taken from that clock and not from the
  // system clock.
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path, then);
}

TEST_F(DerivativesTest, TidyRemovesTheTemporariesOfWritesCutBeforeTheStart) {
  // Names as the thumbnail, stitch, poster, edit composition and atomic-save writers give them.
  const std::vector<std::string> stale = {
      ".p-thumbnail-0123.jpg.0f8fad5bd9cb469fa16570867728950e.tmp",
      ".p-display.jpg.stitched.0f8fad5bd9cb469fa16570867728950e.tmp",
      ".poster.jpg.0f8fad5b-d9cb-469f-a165-70867728950e.tmp",
      ".p-edit-r1-display-proxy-0123.jpg.0f8fad5bd9cb469fa16570867728950e.composition",
      ".p-edit-r1-display-proxy-0123.jpg.0f8fad5bd9cb469fa16570867728950e.neutral.png",
      ".p-edit-r1-display-proxy-0123.jpg.0f8fad5bd9cb469fa16570867728950e.tone.png",
      ".p-preview.jpg.tmp-4242-0a1b2c3d-7"};
  // These are backdated like the stale ones, so age alone must not condemn a file. They are a
  // finished rendition, a hidden file without a temporary's ending, and a temporary inside a
  // subfolder.
  const std::vector<std::string> kept = {"p-thumbnail-0123.jpg", ".hidden-note", "sub/.inner.jpg.x.tmp"};
  for (const auto& name : stale) write_file(cache_dir + "/" + name, "half");
  for (const auto& name : kept) write_file(cache_dir + "/" + name, "keep");
  fs::create_symlink(dir + "/outside.tmp", cache_dir + "/.link.jpg.0f8fad5bd9cb469fa16570867728950e.tmp");
  write_file(dir + "/outside.tmp", "theirs");
  for (const auto& name : stale) written_an_hour_ago(cache_dir + "/" + name);
  for (const auto& name : kept) written_an_hour_ago(cache_dir + "/" + name);
  // Reopening draws the line between earlier runs and this one. The backdating has to come before
  // it and the in-flight file after it, or the two groups could not be told apart.
  open();
  for (const auto& name : stale) EXPECT_TRUE(fs::exists(cache_dir + "/" + name)) << "opening leaves them: " << name;
  // A write of this run, begun after the open, is never taken for a leftover.
  const std::string running = cache_dir + "/.p-thumbnail-9.jpg.1f8fad5bd9cb469fa16570867728950e.tmp";
  write_file(running, "in flight");
  const auto report = tidy_stale_cache_files(cat());
  // Seven names are expected. The link also ends like a temporary, but it is not among the removed
  // entries.
  EXPECT_EQ(report.removed, stale.size());
  EXPECT_TRUE(report.failures.empty());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(cache_dir + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(cache_dir + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(dir + "/outside.tmp")) << "a link is no cache file";
}

TEST_F(DerivativesTest, TidyRemovesTourFoldersAnEarlierRunLeftWithoutAPublishRecord) {
  const std::string tours = fs::path(cache_dir).parent_path().string() + "/tours";
  const std::string killed = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string published = "1f8fad5b-d9cb-469f-a165-70867728950e";
  write_file(tours + "/" + killed + "/scene-0.jpg", "half a search");
  write_file(tours + "/" + published + "/publish.json", "{}");
  write_file(tours + "/not-a-tour/scene-0.jpg", "someone else's");
  // The folder's own time is set last, because creating a file inside a folder updates that time.
  for (const auto* name : {killed.c_str(), published.c_str(), "not-a-tour"}) written_an_hour_ago(tours + "/" + name);
  open();
  // A search of this run, begun after the open, is never taken for a leftover.
  const std::string running = tours + "/2f8fad5b-d9cb-469f-a165-70867728950e";
  write_file(running + "/scene-0.jpg", "in flight");
  const auto report = tidy_unpublished_tour_folders(cat());
  // The one removed folder has an id for a name, dates from before the open and holds no
  // publish.json. Each of the other three folders misses one of these conditions, and that is
  // enough to keep it.
  EXPECT_EQ(report.removed, 1u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_FALSE(fs::exists(tours + "/" + killed));
  EXPECT_TRUE(fs::exists(tours + "/" + published + "/publish.json"));
  EXPECT_TRUE(fs::exists(tours + "/not-a-tour/scene-0.jpg"));
  EXPECT_TRUE(fs::exists(running + "/scene-0.jpg"));
}

TEST_F(DerivativesTest, ALeftoverThatCannotBeDeletedIsReportedAndTheRestGoes) {
  const std::string stuck = ".p-thumbnail-1.jpg.0f8fad5bd9cb469fa16570867728950e.tmp";
  write_file(cache_dir + "/" + stuck, "half");
  written_an_hour_ago(cache_dir + "/" + stuck);
  open();
  fs::permissions(cache_dir, fs::perms::owner_read | fs::perms::owner_exec);
  CacheTidyReport report;
  {
    // The inner block ends the bind object before the permissions are restored, while the report
    // is declared outside so that it can be checked afterwards.
    lumivora_test::PermissionsBind bind;
    report = tidy_stale_cache_files(cat());
  }
  fs::permissions(cache_dir, fs::perms::owner_all);
  EXPECT_EQ(report.removed, 0u);
  // A failed deletion becomes an entry in the report, made of the file name and the system's
  // message, and is not counted as removed.
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0], stuck + ": Permission denied");
  EXPECT_TRUE(fs::exists(cache_dir + "/" + stuck));
}

TEST_F(DerivativesTest, CacheFiguresPassOverFilesThatVanishDuringTheWalk) {
  std::atomic<bool> done = false;
  std::thread churn([&] {
    // Files keep appearing and vanishing under 64 rotating names, so a walk can list an entry that
    // is gone by the time its size is read.
    for (int i = 0; !done; i = (i + 1) % 64) {
      const std::string path = cache_dir + "/churn-" + std::to_string(i) + ".jpg";
      write_file(path, "x");
      fs::remove(path);
    }
  });
  for (int i = 0; i < 400; ++i) {
    auto stats = compute_cache_stats(cat());
    // A fatal assertion would return while the thread is still joinable, and destroying such a
    // thread ends the whole program. Recording the failure and breaking out lets the join below
    // run.
    if (!stats) {
      ADD_FAILURE() << stats.error();
      break;
    }
  }
  done = true;
  churn.join();
}

}  // namespace

}  // namespace lumivora::catalog::testing::housekeeping_cases
