// Opening, schema, migrations and the access conventions of the catalog.
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "catalog/catalog_paths.h"
#include "catalog/content_types.h"
#include "catalog/timestamps.h"
#include "catalog/transfers.h"
#include "catalog_fixture.h"

namespace lumivora::catalog::testing::database_cases {
namespace {

// Throws the value away and keeps the failure, so that queries with different result types fit the
// one Status signature of the failure table below.
template <class T>
Status drop(Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Lists the schema over a connection of its own, so it can run while the catalog is closed.
// Indexes that SQLite makes for itself have no SQL text; without COALESCE their whole line would
// be NULL.
std::string schema_dump(const std::string& db) {
  sqlite3* handle = nullptr;
  sqlite3_open(db.c_str(), &handle);
  std::string dump;
  sqlite3_exec(
      handle, "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += std::string(values[0]) + "\n";
        // Any other answer would make sqlite3_exec stop after this row.
        return 0;
      },
      &dump, nullptr);
  sqlite3_close(handle);
  return dump;
}

// Columns come in table order, so back() is the one added last. A failed read is reported and
// gives an empty list.
std::vector<std::string> columns_of(CatalogTest& t, const std::string& table) {
  auto r = t.catalog->with_connection([&](const Connection& conn) {
    return conn.texts("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid", {});
  });
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::vector<std::string>{};
}

using DatabaseTest = CatalogTest;

TEST_F(DatabaseTest, NewCatalogHasTablesIndexesFoldersAndOthersRoot) {
  std::set<std::string> tables, indexes, triggers;
  auto names = catalog->with_connection([](const Connection& conn) {
    return conn.query_rows<std::pair<std::string, std::string>>(
        "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", {},
        [](const Row& r) -> Result<std::pair<std::string, std::string>> {
          auto v0 = LUMIVORA_TRY(r.text(0));
          auto v1 = LUMIVORA_TRY(r.text(1));
          return std::pair{std::move(v0), std::move(v1)};
        });
  });
  ASSERT_TRUE(names);
  // Whatever is neither a table nor a trigger goes to the indexes, so an unexpected view would
  // make that comparison fail and not pass unseen. The sets are compared whole: a new table, index
  // or trigger has to be added here too.
  for (auto& [type, name] : *names) (type == "table" ? tables : type == "trigger" ? triggers : indexes).insert(name);
  EXPECT_EQ(tables, (std::set<std::string>{"library_roots", "photos", "single_photo_sources", "photo_overrides",
                                           "photo_edits", "photo_derivatives", "photo_edit_assets", "transfers",
                                           "settings", "photo_list_totals"}));
  EXPECT_EQ(triggers, (std::set<std::string>{"photo_list_totals_photo_added", "photo_list_totals_photo_removed",
                                             "photo_list_totals_photo_changed", "photo_list_totals_source_added",
                                             "photo_list_totals_source_removed", "photo_list_totals_source_changed"}));
  EXPECT_EQ(indexes, (std::set<std::string>{"idx_photos_root", "idx_photos_kind", "idx_photos_identity",
                                            "idx_single_photo_sources_remembered", "idx_photo_derivatives_photo",
                                            "idx_photo_edit_assets_photo", "idx_photos_listing",
                                            "idx_photos_by_capture", "idx_photos_by_name"}));
  // Reads one row, which is enough in a new catalog where the Others root is the sole entry.
  EXPECT_EQ(scalar("SELECT display_name || '|' || path || '|' || available FROM library_roots"),
            "Others|lumivora-virtual://others|1");
  EXPECT_TRUE(fs::is_directory(dir + "/data/edit-assets"));
  EXPECT_TRUE(fs::is_directory(cache_dir));
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  // SQLite keeps this setting per connection, so it has to be read through the catalog's own
  // connection; a second one would report its own value.
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(columns_of(*this, "transfers").size(), 19u);
}

TEST_F(DatabaseTest, SecondOpenChangesNothing) {
  // Closed before both dumps, so the two are taken in the same condition and differ only by what
  // the open in between did.
  catalog.reset();
  std::string before = schema_dump(db_path);
  open();
  catalog.reset();
  EXPECT_EQ(schema_dump(db_path), before);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every start opens the catalog: with nothing to change, it must not write
// (a write costs a WAL header and its flush on each start).
TEST_F(DatabaseTest, ReopeningAnUnchangedCatalogWritesNothing) {
  // Closing the last connection copies the write-ahead log into the main file, so the bytes read
  // next are the complete catalog.
  catalog.reset();
  const std::string before = file_bytes(db_path);
  ASSERT_FALSE(before.empty());
  open();
  std::error_code ec;
  // Expects a log that exists and is empty. If the file were missing, file_size would answer the
  // largest value of its type, so that fails as well and the message tells why.
  EXPECT_EQ(fs::file_size(db_path + "-wal", ec), 0u) << ec.message();
  catalog.reset();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole database files.
  EXPECT_TRUE(file_bytes(db_path) == before);
}

// The open reads the tables' columns once; a catalog that lost any single
// column or index of a later step, between others that are there, gets it back.
TEST_F(DatabaseTest, OpenPutsBackAColumnOrIndexLostAmongThePresentOnes) {
  // Each row removes one thing with SQL and then counts it by name: 1 after the open means it is
  // back, 0 means the open missed it.
  const struct {
    const char* lose;
    const char* check;
    const char* expected;
  } cases[] = {
      {"ALTER TABLE photo_edits DROP COLUMN markups_json",
       "SELECT COUNT(*) FROM pragma_table_info('photo_edits') WHERE name = 'markups_json'", "1"},
      {"ALTER TABLE photos DROP COLUMN missing_since_at_ms",
       "SELECT COUNT(*) FROM pragma_table_info('photos') WHERE name = 'missing_since_at_ms'", "1"},
      {"ALTER TABLE transfers DROP COLUMN asset_sha256",
       "SELECT COUNT(*) FROM pragma_table_info('transfers') WHERE name = 'asset_sha256'", "1"},
      {"DROP INDEX idx_photos_by_capture", "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_photos_by_capture'",
       "1"},
  };
  for (const auto& c : cases) {
    // The loss is made while the catalog is closed, and the next round starts from the catalog
    // this one repaired. That is why the column count of transfers is checked every time and not
    // just after its own case.
    catalog.reset();
    run_sql(db_path, c.lose);
    open();
    EXPECT_EQ(scalar(c.check), c.expected) << c.lose;
    EXPECT_EQ(columns_of(*this, "transfers").size(), 19u) << c.lose;
  }
}

TEST_F(DatabaseTest, OpenPutsBackAnAlteredOthersRoot) {
  // Each row spoils one property of the root, or the whole row, and the same check follows for all
  // of them, so a repair that fixed one column and upset another would show.
  const struct {
    const char* name;
    const char* sql;
  } cases[] = {
      {"missing", "DELETE FROM library_roots WHERE id = 'others'"},
      {"renamed", "UPDATE library_roots SET display_name = 'Loose' WHERE id = 'others'"},
      {"moved", "UPDATE library_roots SET path = '/elsewhere' WHERE id = 'others'"},
      {"bookmarked", "UPDATE library_roots SET bookmark = x'01' WHERE id = 'others'"},
      {"unavailable", "UPDATE library_roots SET available = 0 WHERE id = 'others'"},
  };
  for (const auto& c : cases) {
    catalog.reset();
    run_sql(db_path, c.sql);
    open();
    // group_concat answers NULL when there is no row, which scalar turns into "NULL", so a root
    // that was not put back gives a readable mismatch. The third field is the result of IS NULL: 1
    // means the bookmark was cleared.
    EXPECT_EQ(scalar("SELECT group_concat(display_name || '|' || path || '|' || (bookmark IS NULL) || '|' || "
                     "available) FROM library_roots WHERE id = 'others'"),
              "Others|lumivora-virtual://others|1|1")
        << c.name;
  }
}

TEST_F(DatabaseTest, DatabasePathWithoutParentPutsEditAssetsInCurrentFolder) {
  // The current folder belongs to the whole process. It is put back right after the call and
  // before the first assertion, because a failing ASSERT would leave the test and the tests after
  // it would run in the wrong folder.
  auto previous = fs::current_path();
  fs::current_path(dir);
  auto opened = init_catalog("bare.sqlite3", "cache-here");
  fs::current_path(previous);
  ASSERT_TRUE(opened) << opened.error();
  // The stored folder stays relative, so whether it was made has to be checked through the
  // absolute path of the temporary folder.
  EXPECT_EQ((*opened)->edit_assets_dir, "./edit-assets");
  EXPECT_TRUE(fs::is_directory(dir + "/edit-assets"));
}

// The oldest catalog shape: none of the later columns, and a transfer table
// without file names.
constexpr const char* kLegacyCatalog = R"(
CREATE TABLE library_roots (id TEXT PRIMARY KEY NOT NULL, display_name TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
  bookmark BLOB, available INTEGER NOT NULL DEFAULT 1, added_at_ms INTEGER NOT NULL, last_scan_at_ms INTEGER);
CREATE TABLE photos (id TEXT PRIMARY KEY NOT NULL, root_id TEXT NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE,
  relative_path TEXT NOT NULL, device_id INTEGER NOT NULL DEFAULT 0, inode INTEGER NOT NULL DEFAULT 0,
  fingerprint TEXT NOT NULL, format TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL, modified_at_ms INTEGER NOT NULL, captured_at_ms INTEGER, auto_kind TEXT NOT NULL,
  auto_source TEXT NOT NULL, projection_json TEXT NOT NULL, thumbnail_key TEXT, display_key TEXT,
  available INTEGER NOT NULL DEFAULT 1, scan_token TEXT, UNIQUE(root_id, relative_path));
CREATE TABLE photo_edits (photo_id TEXT PRIMARY KEY NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  source_fingerprint TEXT NOT NULL, recipe_version INTEGER NOT NULL, engine_version TEXT NOT NULL,
  auto_baseline_json TEXT NOT NULL, adjustments_json TEXT NOT NULL, auto_applied INTEGER NOT NULL DEFAULT 0,
  revision INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL);
CREATE TABLE photo_edit_assets (id TEXT PRIMARY KEY NOT NULL, photo_id TEXT NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  source_fingerprint TEXT NOT NULL, session_id TEXT, kind TEXT NOT NULL, relative_key TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL, content_type TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL, committed INTEGER NOT NULL DEFAULT 0, created_at_ms INTEGER NOT NULL);
CREATE TABLE transfers (id TEXT PRIMARY KEY NOT NULL, photo_id TEXT NOT NULL, upload_url TEXT NOT NULL,
  method TEXT NOT NULL, headers_json TEXT NOT NULL, title TEXT NOT NULL, state TEXT NOT NULL,
  bytes_sent INTEGER NOT NULL DEFAULT 0, total_bytes INTEGER NOT NULL, error TEXT, share_url TEXT,
  created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL);
INSERT INTO library_roots VALUES ('r1', 'Trips', '/nowhere/trips', NULL, 1, 5, NULL);
INSERT INTO photos (id, root_id, relative_path, fingerprint, format, width, height, size_bytes, modified_at_ms,
  auto_kind, auto_source, projection_json) VALUES
  ('p-png', 'r1', 'alps/pano.png', 'fp-png', 'png', 10, 5, 100, 1, 'sphere360', 'metadata', '{}'),
  ('p-jpg', 'r1', '', 'fp-jpg', 'jpeg', 10, 5, 100, 1, 'sphere360', 'metadata', '{}');
INSERT INTO photo_edits VALUES ('p-png', 'fp-png', 1, 'wic-direct2d-auto-v1', '{}', '{}', 0, 2, 9);
INSERT INTO photo_edit_assets VALUES ('a1', 'p-png', 'fp-png', NULL, 'mask', 'a1.png', 'x', 'image/png', 1, 1, 1, 0, 3);
INSERT INTO transfers VALUES
  ('t-png', 'p-png', 'https://up/1', 'PUT', '{}', 'Alps', 'completed', 5, 5, NULL, 'https://share/1', 10, 11),
  ('t-jpg', 'p-jpg', 'https://up/2', 'PUT', '{}', 'Empty path', 'failed', 0, 5, 'broken', NULL, 12, 13),
  ('t-gone', 'p-none', 'https://up/3', 'POST', '{}', 'Gone', 'uploading', 2, 5, NULL, NULL, 14, 15);
)";

// Takes the oldest shape through one open and checks three things: columns added with their
// defaults, the transfers table rebuilt with values looked up from the photos, and the clean-up
// that opening does on the migrated rows.
TEST_F(DatabaseTest, LegacyCatalogGainsColumnsAndRebuiltTransfers) {
  catalog.reset();
  // SetUp has already made a catalog of the current shape. The whole folder goes, so nothing
  // beside the database file survives into the legacy one.
  fs::remove_all(dir + "/data");
  fs::create_directories(dir + "/data");
  run_sql(db_path, kLegacyCatalog);
  open();

  auto photo_columns = columns_of(*this, "photos");
  EXPECT_EQ(photo_columns.back(), "missing_since_at_ms");
  EXPECT_EQ(scalar("SELECT markups_json FROM photo_edits WHERE photo_id = 'p-png'"), R"({"version":1,"items":[]})");
  // Four columns joined without separators: the expected text is the intensities object, then
  // active 1, composition_version 1 and the empty list of operations.
  EXPECT_EQ(scalar("SELECT section_intensities_json || active || composition_version || spatial_operations_json "
                   "FROM photo_edits"),
            R"({"light":0,"color":0}11[])");
  EXPECT_EQ(columns_of(*this, "transfers").size(), 19u);
  // Rows keep their state and times; file names and content types come from the photos.
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {
      {"t-png", "alps/pano.png|image/png|completed|10|11|fp-png"},
      {"t-jpg", "Photo|image/jpeg|failed|12|13|fp-jpg"},
      {"t-gone", "Photo|image/jpeg|failed|14||"},
  };
  // t-png takes its name and type from its photo. The photo of t-jpg has an empty path, so the
  // name falls back to "Photo". t-gone has no photo row and gets the same name, image/jpeg and an
  // empty fingerprint; it cannot be NULL, since joining NULL with || would make the whole row
  // NULL. Its update time is blanked because opening sets it anew.
  for (const auto& c : cases) {
    std::string row = scalar(std::string("SELECT file_name || '|' || content_type || '|' || state || '|' || "
                                         "created_at_ms || '|' || CASE WHEN id = 't-gone' THEN '' ELSE "
                                         "updated_at_ms END || '|' || source_fingerprint FROM transfers WHERE id = '") +
                             c.id + "'");
    EXPECT_EQ(row, c.expected) << c.id;
  }
  // The interrupted upload was failed at open with a fresh time.
  EXPECT_EQ(scalar("SELECT error FROM transfers WHERE id = 't-gone'"), "Upload interrupted; retry to continue");
  // 15 is the time in the legacy row; the new value depends on the clock, so the test can ask only
  // that it differs.
  EXPECT_NE(scalar("SELECT updated_at_ms FROM transfers WHERE id = 't-gone'"), "15");
  // The old table is renamed during the rebuild and must be gone once the rows are copied.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'transfers_legacy'"), "0");
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), "1");
  // The uncommitted legacy asset was collected at open.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_edit_assets"), "0");
}

TEST_F(DatabaseTest, TransfersWithFileNameGainOnlyTheLaterColumns) {
  catalog.reset();
  fs::remove_all(dir + "/data");
  fs::create_directories(dir + "/data");
  // This table has file names already but none of the columns that came later, and the rest of the
  // catalog is missing, so opening has to create the other tables around it.
  run_sql(db_path, R"(
    CREATE TABLE transfers (id TEXT PRIMARY KEY NOT NULL, photo_id TEXT NOT NULL, file_name TEXT NOT NULL,
      upload_url TEXT NOT NULL, method TEXT NOT NULL, headers_json TEXT NOT NULL, title TEXT NOT NULL,
      state TEXT NOT NULL, bytes_sent INTEGER NOT NULL DEFAULT 0, total_bytes INTEGER NOT NULL, error TEXT,
      share_url TEXT, created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL);
    INSERT INTO transfers VALUES ('t', 'p', 'kept.jpg', 'u', 'PUT', '{}', 'T', 'cancelled', 0, 1, NULL, NULL, 1, 2);
  )");
  open();
  // The expected text is "kept.jpg", then "image/jpeg", then an empty remote_share_id, then "none"
  // for an edit revision that is NULL. The file name has to survive, though no photo 'p' exists to
  // look it up from.
  EXPECT_EQ(scalar("SELECT file_name || content_type || remote_share_id || COALESCE(edit_revision, 'none') FROM "
                   "transfers"),
            "kept.jpgimage/jpegnone");
  EXPECT_EQ(columns_of(*this, "transfers").back(), "remote_share_id");
}

TEST_F(DatabaseTest, FailedTransfersRebuildRollsBackAndLaterOpenFinishesIt) {
  catalog.reset();
  fs::remove_all(dir + "/data");
  fs::create_directories(dir + "/data");
  run_sql(db_path, kLegacyCatalog);
  // A leftover table of the same name makes the rename step fail midway.
  run_sql(db_path, "CREATE TABLE transfers_legacy (x INTEGER)");
  // Calls init_catalog itself, since the fixture's open() asserts success and this open has to
  // fail.
  auto failed = init_catalog(db_path, cache_dir);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("transfers_legacy"), std::string::npos) << failed.error();

  run_sql(db_path, "DROP TABLE transfers_legacy");
  // The rows are counted over a bare connection before the catalog is opened again. Opening would
  // finish the rebuild and so hide whether the failed attempt had put the old table back.
  sqlite3* handle = nullptr;
  sqlite3_open(db_path.c_str(), &handle);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle, "SELECT COUNT(*) FROM transfers", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);  // the old table is whole
  sqlite3_finalize(stmt);
  sqlite3_close(handle);

  // With the obstacle gone the same open runs to the end, which shows that the failed attempt left
  // nothing that blocks a retry.
  open();
  EXPECT_EQ(columns_of(*this, "transfers").size(), 19u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM transfers"), "3");
}

// Pins the exact texts that failing statements answer with. A change of wording in the connection
// layer shows up here.
TEST_F(DatabaseTest, ConnectionFailureTexts) {
  struct Case {
    const char* name;
    std::function<Status(const Connection&)> run;
    std::string expected;
  } cases[] = {
      {"no row",
       [](const Connection& c) -> Status {
         return drop(c.query_row<std::string>("SELECT id FROM photos WHERE id = 'none'", {},
                                              [](const Row& r) { return r.text(0); }));
       },
       "Query returned no rows"},
      {"a reader failing with the no-row text is no absent row",
       [](const Connection& c) -> Status {
         // The reader fails with the very text used for a missing row. query_optional has to pass
         // that on as a failure; if it recognised absence by comparing texts, it would answer an
         // empty optional and the case would fail.
         return drop(c.query_optional<std::int64_t>(
             "SELECT 1", {}, [](const Row&) -> Result<std::int64_t> { return std::unexpected(std::string(kNoRows)); }));
       },
       "Query returned no rows"},
      {"execute with rows", [](const Connection& c) -> Status { return drop(c.execute("SELECT 1")); },
       "Execute returned results - did you mean to call query?"},
      {"two statements",
       [](const Connection& c) -> Status { return drop(c.execute("UPDATE photos SET width = 1; DELETE FROM photos")); },
       "Multiple statements provided"},
      {"parameter count",
       [](const Connection& c) -> Status {
         // Two placeholders and one value. The statement must be refused before it runs, not
         // carried out with the second placeholder unset.
         return drop(c.execute("UPDATE photos SET width = ?1 WHERE id = ?2", {std::int64_t{1}}));
       },
       "Wrong number of parameters passed to query. Got 1, needed 2"},
      {"column type",
       [](const Connection& c) -> Status {
         // The message names the column by its alias, hence "absent", and counts from 0.
         return drop(c.query_row<std::string>("SELECT NULL AS absent", {}, [](const Row& r) { return r.text(0); }));
       },
       "Invalid column type Null at index: 0, name: absent"},
      {"column index",
       [](const Connection& c) -> Status {
         return drop(c.query_row<std::int64_t>("SELECT 1", {}, [](const Row& r) { return r.i64(3); }));
       },
       "Invalid column index: 3"},
      {"constraint",
       [](const Connection& c) -> Status {
         // The Others root exists from the first open, so its id collides without any preparation.
         return drop(
             c.execute("INSERT INTO library_roots (id, display_name, path, added_at_ms) VALUES ('others', 'x', "
                       "'y', 0)"));
       },
       "UNIQUE constraint failed: library_roots.id"},
  };
  for (const auto& c : cases) {
    // All cases run on the same catalog. A failure that is returned must leave it usable; if it
    // poisoned the lock as an exception does, the second case would already get the poisoned-lock
    // text.
    auto r = catalog->with_connection(c.run);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

TEST_F(DatabaseTest, TransactionRollsBackOnEarlyEnd) {
  auto r = catalog->with_connection([](const Connection& conn) -> Status {
    // The transaction lives in this local. When a later step leaves the function early, its end
    // rolls back whatever was not committed.
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    LUMIVORA_TRY(conn.execute("INSERT INTO settings (key, value_json) VALUES ('k', '1')"));
    // The key is already taken, so LUMIVORA_TRY returns here and commit is not reached.
    LUMIVORA_TRY(conn.execute("INSERT INTO settings (key, value_json) VALUES ('k', '2')"));  // fails
    return tx.commit();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: settings.key");
  // Read over the same connection, which would still see the first insert if the transaction had
  // been left open. Zero therefore means that it was rolled back.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings"), "0");
}

TEST_F(DatabaseTest, FailureInsideTheLockPoisonsEveryLaterOperation) {
  // An exception inside the work does not reach the caller: it comes back as a failure with the
  // exception's text, and the lock is marked as poisoned on the way.
  auto failed = catalog->with_connection([](const Connection&) -> Status { throw std::runtime_error("disk fault"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk fault");
  EXPECT_TRUE(catalog->connection->poisoned());
  // An ordinary read, which would succeed on a sound catalog. It and the checkpoint after it must
  // both be refused with the same text and kind, since what the failed work left behind is
  // unknown.
  auto roots = list_library_roots(cat());
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(roots.error().is(models::FailureKind::PoisonedLock));
  auto checkpoint = checkpoint_catalog(cat());
  ASSERT_FALSE(checkpoint);
  EXPECT_EQ(checkpoint.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(checkpoint.error().is(models::FailureKind::PoisonedLock));
  // Work answering a failure with a kind learns the refusal by its kind.
  auto refused = catalog->with_connection([](const Connection&) -> models::Outcome<int> { return 1; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(models::FailureKind::PoisonedLock));
  EXPECT_EQ(refused.error(), "poisoned lock: another task failed inside");
}

TEST_F(DatabaseTest, CheckpointOnIdleCatalogCopiesTheLog) {
  // Gives the log something to copy, so the checkpoint is not run on an empty one.
  exec("INSERT INTO settings (key, value_json) VALUES ('k', '1')");
  ASSERT_TRUE(checkpoint_catalog(cat()));
  EXPECT_EQ(scalar("SELECT (SELECT COUNT(*) FROM settings)"), "1");
}

TEST_F(DatabaseTest, CheckpointKeptBusyByAnotherReaderReportsBusy) {
  exec("INSERT INTO settings (key, value_json) VALUES ('k', '1')");
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &reader), SQLITE_OK);
  // BEGIN alone takes no snapshot; the SELECT does. With no COMMIT the transaction stays open
  // after the row is read, and the snapshot keeps the checkpoint from finishing.
  sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM settings;", nullptr, nullptr, nullptr);
  exec("INSERT INTO settings (key, value_json) VALUES ('k2', '2')");  // a frame the reader's snapshot predates
  auto r = checkpoint_catalog(cat());
  // The reader is ended and closed before the result is looked at, so a failed assertion does not
  // leave its transaction open.
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The photo catalog is still busy. Try installing again shortly.");
}

// Runs one SQL text inside its own rows. A connection that keeps prepared statements by text must
// not hand the busy one out again, since binding a new key would need a reset and break the outer
// walk.
TEST_F(DatabaseTest, StatementRunAgainInsideItsOwnRowsAnswersBoth) {
  exec("INSERT INTO settings (key, value_json) VALUES ('a', '1'), ('b', '2'), ('c', '3')");
  const std::string keys_from = "SELECT key FROM settings WHERE key >= ?1 ORDER BY key";
  std::vector<std::string> outer, inner;
  auto r = catalog->with_connection([&](const Connection& conn) -> Status {
    return conn.for_each_row(keys_from, {std::string("a")}, [&](const Row& row) -> Status {
      auto key = LUMIVORA_TRY(row.text(0));
      outer.push_back(key);
      // The same text as the outer walk, started from the current key. Key a yields three pairs, b
      // two and c one, which gives the six expected below.
      auto tail = LUMIVORA_TRY(conn.texts(keys_from, {key}));
      for (auto& k : tail) inner.push_back(key + ">" + k);
      // More distinct texts than the connection keeps: the walk above keeps its statement.
      for (int i = 0; i < 80; ++i) LUMIVORA_TRY(conn.exists("SELECT " + std::to_string(i) + " >= 0", {}));
      return {};
    });
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(outer, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"a>a", "a>b", "a>c", "b>b", "b>c", "c>c"}));
  // Once both walks are over, the text is run again with another key and must answer from b on,
  // with nothing left of the earlier bindings or position.
  auto again = catalog->with_connection([&](const Connection& conn) { return conn.texts(keys_from, {"b"}); });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (std::vector<std::string>{"b", "c"}));
}

TEST_F(DatabaseTest, EndedCallsKeepNoReadSnapshot) {
  exec("INSERT INTO settings (key, value_json) VALUES ('a', '1'), ('b', '2')");
  // A connection apart from the catalog's, so a snapshot it kept would hold back the catalog's
  // checkpoint.
  auto reader = Connection::open_read_only(db_path);
  ASSERT_TRUE(reader) << reader.error();
  const std::string keys = "SELECT key FROM settings ORDER BY key";
  // A failed read counts as 0, which matches none of the expected counts, so it cannot pass for a
  // good answer.
  auto count_keys = [&] { return reader->texts(keys, {}).value_or(std::vector<std::string>{}).size(); };
  ASSERT_EQ(count_keys(), 2u);
  // Three ways to leave a query before its last row. In each one the statement has to be reset,
  // because an unfinished one keeps its read snapshot.
  struct Ending {
    const char* name;
    std::function<void()> run;
  } endings[] = {
      {"after the first of several rows",
       [&] { EXPECT_TRUE(reader->query_row<std::string>(keys, {}, [](const Row& r) { return r.text(0); })); }},
      {"on a row reader's failure",
       [&] { EXPECT_FALSE(reader->for_each_row(keys, {}, [](const Row&) -> Status { return fail("stop"); })); }},
      {"on a row reader's exception",
       [&] {
         // Used directly, the connection lets the exception through to the caller, unlike
         // with_connection, which turns it into a failure. The statement still has to be ended on
         // the way out.
         EXPECT_THROW((void)reader->for_each_row(keys, {}, [](const Row&) -> Status { throw std::runtime_error("x"); }),
                      std::runtime_error);
       }},
  };
  // The number of keys stored so far, which also names the next one: the rounds add k2, k3 and k4,
  // and the counts after them are 3, 4 and 5.
  std::size_t expected = 2;
  for (const auto& ending : endings) {
    ending.run();
    exec("INSERT INTO settings (key, value_json) VALUES ('k" + std::to_string(expected) + "', '0')");
    // A snapshot held by the reader would keep the checkpoint from copying the new frame.
    EXPECT_TRUE(checkpoint_catalog(cat())) << ending.name;
    // The reader has to see the row that was just added; one stuck on its old snapshot would still
    // answer the earlier count.
    EXPECT_EQ(count_keys(), ++expected) << ending.name;
  }
}

// Readers open as reads need them: none at the start, one for reads one
// after another, one more for each read that finds every open one busy.
TEST_F(DatabaseTest, ReadersOpenOnFirstUseAndOnlyWhenEveryOpenOneIsBusy) {
  ASSERT_TRUE(catalog->readers);
  EXPECT_EQ(catalog->readers->opened(), 0u) << "the open keeps no reader";
  // Takes a reader for the length of one query and gives it back, so it can be called alone or
  // from inside another read.
  auto count_roots = [&] {
    return catalog->with_reader([](const Connection& conn) { return conn.texts("SELECT id FROM library_roots", {}); });
  };
  // Three reads one after another must share a single reader, since it is free again each time.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(count_roots());
  EXPECT_EQ(catalog->readers->opened(), 1u);

  auto nested = catalog->with_reader([&](const Connection&) -> Result<std::size_t> {
    auto inner = count_roots();  // the outer read holds the first reader
    if (!inner) return std::unexpected(inner.error());
    return inner->size();
  });
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(*nested, 1u) << "the Others root";
  // The inner read found the first reader taken and opened a second. Had it waited for the first
  // one instead, the nested call would hang, because the outer read cannot end before the inner
  // one.
  EXPECT_EQ(catalog->readers->opened(), 2u);
}

// Stored words are matched exactly, upper and lower case included. A word that is not known is no
// failure but falls back: to heuristic for a classification, to queued for a transfer, to not a
// video, and to image/jpeg for a content type. "cancelleD" therefore reads as queued.
TEST(CatalogHelpers, ParsersOfStoredWords) {
  for (auto [word, expected] : std::initializer_list<std::pair<const char*, ClassificationSource>>{
           {"metadata", ClassificationSource::metadata},
           {"user", ClassificationSource::user},
           {"heuristic", ClassificationSource::heuristic},
           {"Metadata", ClassificationSource::heuristic},
           {"USER", ClassificationSource::heuristic},
           {"", ClassificationSource::heuristic}})
    EXPECT_EQ(parse_classification_source(word), expected) << word;
  for (auto [word, expected] :
       std::initializer_list<std::pair<const char*, TransferStatus>>{{"queued", TransferStatus::queued},
                                                                     {"Queued", TransferStatus::queued},
                                                                     {"unknown", TransferStatus::queued},
                                                                     {"", TransferStatus::queued},
                                                                     {"cancelled", TransferStatus::cancelled},
                                                                     {"cancelleD", TransferStatus::queued},
                                                                     {"processing", TransferStatus::processing}})
    EXPECT_EQ(parse_transfer_status(word), expected) << word;
  for (auto [format, video] : std::initializer_list<std::pair<const char*, bool>>{
           {"osv", true}, {"insv", true}, {"mp4", true}, {"MP4", false}, {"mpeg", false}, {"jpg", false}})
    EXPECT_EQ(is_video_format(format), video) << format;
  // Several formats share a type: heif is served as image/heic, and both osv and insv as
  // video/mp4. "PNG" in capitals is unknown and falls to image/jpeg.
  for (auto [format, type] : std::initializer_list<std::pair<const char*, const char*>>{{"heif", "image/heic"},
                                                                                        {"PNG", "image/jpeg"},
                                                                                        {"jpg", "image/jpeg"},
                                                                                        {"osv", "video/mp4"},
                                                                                        {"insv", "video/mp4"},
                                                                                        {"mov", "video/quicktime"},
                                                                                        {"webp", "image/webp"},
                                                                                        {"png", "image/png"}})
    EXPECT_STREQ(content_type_for_format(format), type) << format;
}

TEST(CatalogHelpers, TimestampsInRfc3339) {
  // Trailing zeros of the fraction are dropped: 1500 gives .5, 1250 gives .25 and 0 no fraction.
  // Times before 1970 round down to the second, so -1 is 23:59:59.999 of the day before. The years
  // 0000 to 9999 can be written; one millisecond before that range, or the first one after it,
  // gives the epoch instead.
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1500, "1970-01-01T00:00:01.5Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1250, "1970-01-01T00:00:01.25Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {-62167219200001, "1970-01-01T00:00:00Z"},
      {253402300800000, "1970-01-01T00:00:00Z"},
      {1700000000123, "2023-11-14T22:13:20.123Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp_ms(c.ms), c.text) << c.ms;
}

TEST(CatalogHelpers, UploadMethods) {
  EXPECT_EQ(normalize_upload_method(std::string("post")).value(), "POST");
  EXPECT_EQ(normalize_upload_method(std::string("Put")).value(), "PUT");
  // No method at all means PUT, whereas an empty string below is refused. Case is ignored, but
  // spaces are not trimmed.
  EXPECT_EQ(normalize_upload_method(std::nullopt).value(), "PUT");
  for (const char* bad : {"PATCH", "", " PUT"})
    EXPECT_EQ(normalize_upload_method(std::string(bad)).error(), "Only PUT and POST uploads are supported") << bad;
}

TEST(CatalogHelpers, PathChecksCompareWholeComponents) {
  std::string dir = make_temp_dir();
  fs::create_directories(dir + "/a/b");
  // The names b and bc share their beginning, so a check that compared plain text prefixes would
  // take a file in bc for one inside b.
  fs::create_directories(dir + "/a/bc");
  write_file(dir + "/a/b/photo.jpg");
  write_file(dir + "/a/bc/other.jpg");
  // Lies inside b by name while its target lies in bc, so it is caught only if links are resolved
  // before the comparison.
  fs::create_symlink(dir + "/a/bc/other.jpg", dir + "/a/b/link.jpg");

  EXPECT_TRUE(ensure_path_inside_folder(dir + "/a/b", dir + "/a/b/photo.jpg"));
  struct Case {
    std::string path;
    const char* error;
  } refused[] = {
      {dir + "/a/b", "The requested path is outside the authorized library folder"},
      {dir + "/a/bc/other.jpg", "The requested path is outside the authorized library folder"},
      {dir + "/a/b/link.jpg", "The requested path is outside the authorized library folder"},
      {dir + "/a/b/../bc/other.jpg", "The requested path is outside the authorized library folder"},
      {dir + "/a/b/missing.jpg", "The requested photo is unavailable"},
  };
  // The folder itself does not count as lying inside itself, and ".." is resolved before
  // comparing. A file that does not exist gets an error of its own.
  for (const auto& c : refused) EXPECT_EQ(ensure_path_inside_folder(dir + "/a/b", c.path).error(), c.error) << c.path;
  EXPECT_EQ(ensure_path_inside_folder(dir + "/none", dir + "/a/b/photo.jpg").error(),
            "The authorized library folder is unavailable");

  EXPECT_EQ(resolve_existing_photo_path(dir + "/a/b").error(), "The selected photo is unavailable");
  EXPECT_EQ(resolve_existing_photo_path(dir + "/a/b/missing.jpg").error(), "No such file or directory");
  // Answers the target of the link and not the path that was given. The comparison holds as long
  // as the temporary folder's own path contains no link.
  EXPECT_EQ(resolve_existing_photo_path(dir + "/a/b/./link.jpg").value(), dir + "/a/bc/other.jpg");
  EXPECT_EQ(path_to_unicode_string("/tmp/\xff.jpg").error(), "The selected path is not valid Unicode");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumivora::catalog::testing::database_cases

namespace lumivora::catalog::testing::database_cases {
namespace {

TEST(CatalogLocation, FollowsTheXdgFolders) {
  ::setenv("XDG_DATA_HOME", "/data-home", 1);
  ::setenv("XDG_CACHE_HOME", "/cache-home", 1);
  // The variables belong to the whole process, so they are unset right after this call and before
  // the first assertion, which could otherwise leave them set for later tests.
  auto location = default_catalog_location();
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(location) << location.error();
  EXPECT_EQ(location->db_path, "/data-home/app.lumivora.desktop/library.sqlite3");
  EXPECT_EQ(location->cache_dir, "/cache-home/app.lumivora.desktop/photos");
}

}  // namespace
}  // namespace lumivora::catalog::testing::database_cases
