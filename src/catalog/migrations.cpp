/*
 * Brings the catalog's database to the current schema, and holds two upkeep steps on the same
 * database. Migration creates what is absent, reads which columns exist, and adds the missing ones
 * from fixed lists; a transfer table too old for that is rebuilt, and the indexes and list totals
 * come last, once their columns are there. A set of known table and column pairs is passed through
 * these steps, so a catalog already up to date gets no column changes. The other two functions
 * mark unfinished transfers as failed and flush the write-ahead log.
 */
#include "catalog/catalog.h"
#include "catalog/timestamps.h"
#include "catalog/photo_list_totals.h"

#include <set>
#include <string_view>

namespace lumivora::catalog {
namespace {

// Shared by the creation batch and the rebuild script, so a new and a rebuilt transfer table have
// the same columns. A column added here reaches existing tables only if it is also in
// kTransferColumns.
constexpr const char* kTransfersColumns = R"(
  id TEXT PRIMARY KEY NOT NULL,
  photo_id TEXT NOT NULL,
  file_name TEXT NOT NULL,
  upload_url TEXT NOT NULL,
  method TEXT NOT NULL,
  headers_json TEXT NOT NULL,
  title TEXT NOT NULL,
  state TEXT NOT NULL,
  bytes_sent INTEGER NOT NULL DEFAULT 0,
  total_bytes INTEGER NOT NULL,
  source_fingerprint TEXT NOT NULL DEFAULT '',
  edit_revision INTEGER,
  content_type TEXT NOT NULL DEFAULT 'image/jpeg',
  asset_sha256 TEXT NOT NULL DEFAULT '',
  remote_share_id TEXT NOT NULL DEFAULT '',
  error TEXT,
  share_url TEXT,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
)";

// IF NOT EXISTS leaves a table that is already there as it is, even when its columns differ, so a
// new column must also go into one of the lists below. An index over such a column cannot go in
// this batch: on an older table the column is not there yet, and the statement would fail. Those
// indexes are created at the end of migrate_schema.
std::string creation_batch() {
  return std::string(R"(
CREATE TABLE IF NOT EXISTS library_roots (
  id TEXT PRIMARY KEY NOT NULL,
  display_name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  bookmark BLOB,
  available INTEGER NOT NULL DEFAULT 1,
  added_at_ms INTEGER NOT NULL,
  last_scan_at_ms INTEGER
);
CREATE TABLE IF NOT EXISTS photos (
  id TEXT PRIMARY KEY NOT NULL,
  root_id TEXT NOT NULL REFERENCES library_roots(id) ON DELETE CASCADE,
  relative_path TEXT NOT NULL,
  device_id INTEGER NOT NULL DEFAULT 0,
  inode INTEGER NOT NULL DEFAULT 0,
  fingerprint TEXT NOT NULL,
  format TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  modified_at_ms INTEGER NOT NULL,
  captured_at_ms INTEGER,
  metadata_json TEXT,
  auto_kind TEXT NOT NULL,
  auto_source TEXT NOT NULL,
  projection_json TEXT NOT NULL,
  thumbnail_key TEXT,
  display_key TEXT,
  available INTEGER NOT NULL DEFAULT 1,
  missing_since_at_ms INTEGER,
  scan_token TEXT,
  UNIQUE(root_id, relative_path)
);
CREATE INDEX IF NOT EXISTS idx_photos_root ON photos(root_id);
CREATE INDEX IF NOT EXISTS idx_photos_kind ON photos(auto_kind);
CREATE INDEX IF NOT EXISTS idx_photos_identity ON photos(root_id, device_id, inode);
CREATE TABLE IF NOT EXISTS single_photo_sources (
  photo_id TEXT PRIMARY KEY NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  source_path TEXT NOT NULL UNIQUE,
  bookmark BLOB,
  remembered INTEGER NOT NULL DEFAULT 0,
  added_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_single_photo_sources_remembered
  ON single_photo_sources(remembered, added_at_ms);
CREATE TABLE IF NOT EXISTS photo_overrides (
  photo_id TEXT PRIMARY KEY NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  kind TEXT,
  hfov REAL,
  file_fingerprint TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS photo_edits (
  photo_id TEXT PRIMARY KEY NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  source_fingerprint TEXT NOT NULL,
  recipe_version INTEGER NOT NULL,
  engine_version TEXT NOT NULL,
  auto_baseline_json TEXT NOT NULL,
  adjustments_json TEXT NOT NULL,
  section_intensities_json TEXT NOT NULL DEFAULT '{"light":0,"color":0}',
  composition_version INTEGER NOT NULL DEFAULT 1,
  markups_json TEXT NOT NULL DEFAULT '{"version":1,"items":[]}',
  spatial_operations_json TEXT NOT NULL DEFAULT '[]',
  auto_applied INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  revision INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS photo_derivatives (
  photo_id TEXT NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  source_fingerprint TEXT NOT NULL,
  edit_revision INTEGER NOT NULL,
  engine_version TEXT NOT NULL,
  variant TEXT NOT NULL,
  cache_key TEXT NOT NULL UNIQUE,
  content_type TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (photo_id, edit_revision, variant)
);
CREATE INDEX IF NOT EXISTS idx_photo_derivatives_photo
  ON photo_derivatives(photo_id, edit_revision);
CREATE TABLE IF NOT EXISTS photo_edit_assets (
  id TEXT PRIMARY KEY NOT NULL,
  photo_id TEXT NOT NULL REFERENCES photos(id) ON DELETE CASCADE,
  source_fingerprint TEXT NOT NULL,
  session_id TEXT,
  kind TEXT NOT NULL,
  file_name TEXT NOT NULL DEFAULT 'Edit asset.png',
  relative_key TEXT NOT NULL UNIQUE,
  sha256 TEXT NOT NULL,
  content_type TEXT NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  committed INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_photo_edit_assets_photo
  ON photo_edit_assets(photo_id, source_fingerprint, committed);
CREATE TABLE IF NOT EXISTS transfers ()") +
         kTransfersColumns + R"();
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY NOT NULL,
  value_json TEXT NOT NULL
);
)";
}

// The three parts are pasted into an ALTER TABLE statement. SQLite refuses to add a NOT NULL
// column without a non-null default, so each NOT NULL definition carries one, which existing rows
// then read as their value.
struct AddedColumn {
  const char* table;
  const char* name;
  const char* definition;
};

// Columns added after the first released schema, probed and added in this order.
constexpr AddedColumn kEarlyColumns[] = {
    {"photos", "metadata_json", "TEXT"},
    {"photos", "missing_since_at_ms", "INTEGER"},
    {"photo_edits", "active", "INTEGER NOT NULL DEFAULT 1"},
    {"photo_edits", "section_intensities_json", R"(TEXT NOT NULL DEFAULT '{"light":0,"color":0}')"},
    {"photo_edits", "composition_version", "INTEGER NOT NULL DEFAULT 1"},
    {"photo_edits", "markups_json", R"(TEXT NOT NULL DEFAULT '{"version":1,"items":[]}')"},
    {"photo_edits", "spatial_operations_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"photo_edit_assets", "file_name", "TEXT NOT NULL DEFAULT 'Edit asset.png'"},
};

// Kept apart from the early columns because these are handled after the possible rebuild, which
// already supplies all of them.
constexpr AddedColumn kTransferColumns[] = {
    {"transfers", "source_fingerprint", "TEXT NOT NULL DEFAULT ''"},
    {"transfers", "edit_revision", "INTEGER"},
    {"transfers", "content_type", "TEXT NOT NULL DEFAULT 'image/jpeg'"},
    {"transfers", "asset_sha256", "TEXT NOT NULL DEFAULT ''"},
    {"transfers", "remote_share_id", "TEXT NOT NULL DEFAULT ''"},
};

// The columns of the tables that gained some, read in one statement: a
// probe per column cost a statement per column at every start.
class KnownColumns {
 public:
  // Gives one row per column of the four tables; a table that does not exist adds no rows. Call it
  // after the creation batch, or new tables would seem to lack every column.
  static Result<KnownColumns> read(const Connection& conn) {
    KnownColumns known;
    LUMIVORA_TRY(conn.for_each_row(
        "SELECT t.name, c.name FROM sqlite_schema t, pragma_table_info(t.name) c WHERE t.type = 'table' AND "
        "t.name IN ('photos', 'photo_edits', 'photo_edit_assets', 'transfers')",
        {}, [&](const Row& r) -> Status {
          // The views are copied into the set's own string before the callback returns, so they
          // need not outlive the row.
          const auto table = LUMIVORA_TRY(r.text_view(0));
          known.add(table, LUMIVORA_TRY(r.text_view(1)));
          return {};
        }));
    return known;
  }
  bool has(std::string_view table, std::string_view column) const { return names_.contains(key(table, column)); }
  void add(std::string_view table, std::string_view column) { names_.insert(key(table, column)); }

 private:
  // The NUL byte keeps the pairs distinct: without it, "ab" with "c" and "a" with "bc" would both
  // give "abc". It is appended as a counted character because a "\0" literal would be read as an
  // empty string. Names are compared byte for byte, case included.
  static std::string key(std::string_view table, std::string_view column) {
    return std::string(table).append(1, '\0').append(column);
  }
  std::set<std::string> names_;
};

// SQLite has no IF NOT EXISTS for added columns and reports a duplicate as an error, so the known
// set is what makes repeated starts work.
Status add_missing_column(const Connection& conn, KnownColumns& known, const AddedColumn& c) {
  if (known.has(c.table, c.name)) return {};
  // Table names come only from the fixed lists above.
  LUMIVORA_TRY(conn.execute(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.name + " " + c.definition));
  // Recorded only after the statement succeeded, which keeps the set in step with the table.
  known.add(c.table, c.name);
  return {};
}

// Renames, recreates, copies and drops in one transaction, so the old rows stay until the copy is
// complete. The left join keeps transfers whose photo is gone: they get the name 'Photo', an empty
// fingerprint and 'image/jpeg'. A photo of format 'png' gives 'image/png', any other format
// 'image/jpeg'. The columns missing from the INSERT take their defaults, so edit_revision is null.
std::string transfers_rebuild_script() {
  return std::string("BEGIN IMMEDIATE;\nALTER TABLE transfers RENAME TO transfers_legacy;\nCREATE TABLE transfers (") +
         kTransfersColumns + R"();
INSERT INTO transfers (id, photo_id, file_name, upload_url, method, headers_json, title, state,
  bytes_sent, total_bytes, source_fingerprint, content_type, error, share_url, created_at_ms, updated_at_ms)
SELECT t.id, t.photo_id, COALESCE(NULLIF(p.relative_path, ''), 'Photo'), t.upload_url, t.method,
  t.headers_json, t.title, t.state, t.bytes_sent, t.total_bytes, COALESCE(p.fingerprint, ''),
  CASE p.format WHEN 'png' THEN 'image/png' ELSE 'image/jpeg' END, t.error, t.share_url,
  t.created_at_ms, t.updated_at_ms
FROM transfers_legacy t LEFT JOIN photos p ON p.id = t.photo_id;
DROP TABLE transfers_legacy;
COMMIT;
)";
}

// Catalogs made before uploads carried a file name get a rebuilt transfer table.
Status rebuild_transfers(const Connection& conn) {
  LUMIVORA_TRY(conn.execute_batch("PRAGMA foreign_keys = 'OFF'"));
  // The result is held instead of returned at once, so that a failure still reaches the rollback
  // and turns foreign keys on again.
  auto script = conn.execute_batch(transfers_rebuild_script());
  // A script that stops midway leaves its transaction open. The rollback's own result is dropped:
  // when BEGIN itself failed there is nothing to roll back, and the script's error is the one to
  // report.
  if (!script) (void)conn.execute_batch("ROLLBACK;");
  auto restore = conn.execute_batch("PRAGMA foreign_keys = 'ON'");
  if (!script) return script;
  return restore;
}

}  // namespace

Status migrate_schema(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) -> Status {
    LUMIVORA_TRY(conn.execute_batch(creation_batch()));
    auto known = LUMIVORA_TRY(KnownColumns::read(conn));
    for (const auto& column : kEarlyColumns) LUMIVORA_TRY(add_missing_column(conn, known, column));
    // A missing file_name marks the old table. The column is NOT NULL without a default, so it
    // cannot be added by ALTER TABLE and needs the rebuild.
    if (!known.has("transfers", "file_name")) {
      LUMIVORA_TRY(rebuild_transfers(conn));
      // The rebuilt table has every column of today's.
      known = LUMIVORA_TRY(KnownColumns::read(conn));
    }
    // Does nothing after a rebuild or on a new catalog; it serves tables that have file_name but
    // lack some later columns.
    for (const auto& column : kTransferColumns) LUMIVORA_TRY(add_missing_column(conn, known, column));
    // Added later: the photo list's default order over present photos, so a
    // page is read from the index instead of sorting every row; with the
    // root it also covers the list's count.
    LUMIVORA_TRY(conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_photos_listing ON photos(available, modified_at_ms DESC, id, root_id)"));
    // The other two orders of the list, the same way: without them every page
    // sorted all present photos, with their joins, to return 50. Each holds
    // its order's terms exactly as the page statement writes them.
    LUMIVORA_TRY(conn.execute_batch(
        "CREATE INDEX IF NOT EXISTS idx_photos_by_capture ON photos(available, COALESCE(captured_at_ms, "
        "modified_at_ms) DESC, id);"
        "CREATE INDEX IF NOT EXISTS idx_photos_by_name ON photos(available, relative_path COLLATE NOCASE, id)"));
    // Added later: the list's totals per root, kept as rows change.
    LUMIVORA_TRY(add_photo_list_totals(conn));
    return {};
  });
}

// Matches by state alone and cannot tell a running upload from an abandoned one, so it must run
// before any transfer starts. Rows in other states, and the count of bytes sent, stay unchanged.
Status fail_interrupted_transfers(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) -> Status {
    LUMIVORA_TRY(conn.execute(
        "UPDATE transfers SET state = 'failed', error = 'Upload interrupted; retry to continue', updated_at_ms = ?1 "
        "WHERE state IN ('queued', 'preparing', 'uploading', 'processing')",
        {now_ms()}));
    return {};
  });
}

// Copies the write-ahead log into the main database file. SQLite reports a blocked checkpoint as a
// row with busy set, not as an error, so both the result and that column are checked.
Status checkpoint_catalog(const Catalog& catalog) {
  struct Checkpoint {
    // Signed because SQLite gives -1 for log and done when the database is not in write-ahead
    // mode; busy is then 0 and the call succeeds.
    std::int64_t busy, log, done;
  };
  auto result = catalog.with_connection([](const Connection& conn) -> models::Outcome<Checkpoint> {
    return conn.query_row<Checkpoint>("PRAGMA wal_checkpoint(FULL)", {}, [](const Row& r) -> Result<Checkpoint> {
      auto v0 = LUMIVORA_TRY(r.i64(0));
      auto v1 = LUMIVORA_TRY(r.i64(1));
      auto v2 = LUMIVORA_TRY(r.i64(2));
      return Checkpoint{std::move(v0), std::move(v1), std::move(v2)};
    });
  });
  if (!result) {
    // A poisoned lock is passed on with its message unchanged; other errors keep their kind and
    // gain a prefix.
    if (result.error().is(FailureKind::PoisonedLock)) return std::unexpected(std::move(result).error());
    return fail(result.error().kind(), "Could not flush the photo catalog: " + result.error().message());
  }
  if (result->busy != 0) return fail("The photo catalog is still busy. Try installing again shortly.");
  return {};
}

}  // namespace lumivora::catalog
