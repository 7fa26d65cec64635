/*
 * Keeps the catalog's records of rendered files and edit assets, and removes the files those
 * records name. A derivative row is found by photo, edit revision and variant, and its cache key
 * is the file's name inside the cache folder. Recording checks the row against the photo's active
 * edit first, so a late render is refused. Forgetting keys changes rows only and deleting files
 * touches the disk only; neither does the other's part.
 */
#include "catalog/derivatives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "catalog/stored_numbers.h"
#include "catalog/timestamps.h"
#include "catalog/catalog_paths.h"

namespace lumivora::catalog {
namespace {

// Columns are read by position, so their order must match the SELECT in catalog_get_derivative. A
// null in any of them fails the read, since text() and i64() refuse nulls.
Result<DerivativeRecord> read_derivative_row(const Row& r) {
  DerivativeRecord d;
  d.photo_id = LUMIVORA_TRY(r.text(0));
  d.source_fingerprint = LUMIVORA_TRY(r.text(1));
  d.edit_revision = non_negative(LUMIVORA_TRY(r.i64(2)));
  d.engine_version = LUMIVORA_TRY(r.text(3));
  d.variant = LUMIVORA_TRY(r.text(4));
  d.cache_key = LUMIVORA_TRY(r.text(5));
  d.content_type = LUMIVORA_TRY(r.text(6));
  d.width = clamp_u32(LUMIVORA_TRY(r.i64(7)));
  d.height = clamp_u32(LUMIVORA_TRY(r.i64(8)));
  d.size_bytes = non_negative(LUMIVORA_TRY(r.i64(9)));
  return d;
}

}  // namespace

// No matching row gives an empty optional, not a failure. The source fingerprint and engine
// version are returned but not compared here.
Result<std::optional<DerivativeRecord>> catalog_get_derivative(const Catalog& catalog, const std::string& photo_id,
                                                               std::uint64_t edit_revision,
                                                               const std::string& variant) {
  return catalog.with_connection([&](const Connection& conn) {
    return conn.query_optional<DerivativeRecord>(
        "SELECT photo_id, source_fingerprint, edit_revision, engine_version, variant, cache_key, content_type, "
        "width, height, size_bytes FROM photo_derivatives WHERE photo_id = ?1 AND edit_revision = ?2 AND variant = ?3",
        {photo_id, capped_i64(edit_revision), variant}, read_derivative_row);
  });
}

Status catalog_record_derivative(const Catalog& catalog, const DerivativeRecord& d) {
  struct ActiveEdit {
    std::string fingerprint;
    std::uint64_t revision;
    std::string engine;
  };
  return catalog.with_connection([&](const Connection& conn) -> Status {
    // The check of the edit and the insert share one transaction, so no other connection can
    // change the edit between them. Each early return rolls back through the destructor of tx.
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    auto edit = LUMIVORA_TRY(conn.query_optional<ActiveEdit>(
        "SELECT e.source_fingerprint, e.revision, e.engine_version FROM photo_edits e JOIN photos p ON p.id = "
        "e.photo_id WHERE e.photo_id = ?1 AND e.active = 1 AND p.available = 1 AND e.source_fingerprint = "
        "p.fingerprint",
        {d.photo_id}, [](const Row& r) -> Result<ActiveEdit> {
          auto v0 = LUMIVORA_TRY(r.text(0));
          auto v1 = LUMIVORA_TRY(r.i64(1));
          auto v2 = LUMIVORA_TRY(r.text(2));
          return ActiveEdit{std::move(v0), non_negative(std::move(v1)), std::move(v2)};
        }));
    // Also reached when the edit is inactive, the photo is unavailable, or the photo's fingerprint
    // has moved on from the edit's.
    if (!edit) return fail("The photo edit no longer exists");
    // A render begun at revision 4 and finished after the edit became revision 5 compares 5 with 4
    // and fails, leaving the table untouched.
    if (edit->fingerprint != d.source_fingerprint || edit->revision != d.edit_revision ||
        edit->engine != d.engine_version)
      return fail("The photo edit changed before rendering finished");
    // Rendering the same photo, revision and variant again replaces the row's other values in
    // place; a new revision gets a row of its own.
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO photo_derivatives (photo_id, source_fingerprint, edit_revision, engine_version, variant, "
        "cache_key, content_type, width, height, size_bytes, created_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
        "ON CONFLICT(photo_id, edit_revision, variant) DO UPDATE SET source_fingerprint = excluded.source_fingerprint, "
        "engine_version = excluded.engine_version, cache_key = excluded.cache_key, content_type = "
        "excluded.content_type, width = excluded.width, height = excluded.height, size_bytes = excluded.size_bytes, "
        "created_at_ms = excluded.created_at_ms",
        {d.photo_id, d.source_fingerprint, capped_i64(d.edit_revision), d.engine_version, d.variant, d.cache_key,
         d.content_type, std::int64_t{d.width}, std::int64_t{d.height}, capped_i64(d.size_bytes), now_ms()}));
    return tx.commit();
  });
}

Status record_photo_cache_key(const Catalog& catalog, std::string_view column, const std::string& photo_id,
                              const std::string& key) {
  // SQL cannot bind a column name as a parameter, so it becomes part of the statement text;
  // `column` must be a fixed name of a photos column.
  const std::string name(column);
  auto recorded = LUMIVORA_TRY(catalog.with_reader([&](const Connection& conn) {
    return conn.query_optional<std::optional<std::string>>("SELECT " + name + " FROM photos WHERE id = ?1", {photo_id},
                                                           [](const Row& r) { return r.opt_text(0); });
  }));
  // The outer optional is empty when the photo has no row, the inner one when the column is null;
  // both go on to the update. An equal key returns here without using the writing connection. For
  // an absent photo the update changes no rows and still succeeds.
  if (recorded && *recorded == key) return {};
  return catalog.with_connection([&](const Connection& conn) -> Status {
    LUMIVORA_TRY(conn.execute("UPDATE photos SET " + name + " = ?1 WHERE id = ?2", {key, photo_id}));
    return {};
  });
}

Result<std::string> derivative_cache_path(const Catalog& catalog, const std::string& key) {
  auto invalid = [] { return fail("Invalid cache key"); };
  // A key must be one plain file name: separators or dot names would leave the cache folder, and a
  // zero byte would cut the path short at c_str().
  if (key.empty() || key == "." || key == ".." || key.find('/') != std::string::npos ||
      key.find('\\') != std::string::npos || key.find('\0') != std::string::npos)
    return invalid();
  std::string path = join_path(catalog.cache_dir, key);
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. A path that does not exist yet
  // passes, so a file still to be written can be named.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return invalid();
  return path;
}

Status forget_cache_keys(const Catalog& catalog, const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  return catalog.with_connection([&](const Connection& conn) -> Status {
    // One transaction covers all the keys: if the third fails, the first two are restored as well.
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    for (const auto& key : keys) {
      // The CASEs clear only the column that holds the key: with thumbnail "a" and display "b",
      // forgetting "a" leaves null and "b".
      LUMIVORA_TRY(conn.execute(
          "UPDATE photos SET thumbnail_key = CASE WHEN thumbnail_key = ?1 THEN NULL ELSE thumbnail_key END, "
          "display_key = CASE WHEN display_key = ?1 THEN NULL ELSE display_key END "
          "WHERE thumbnail_key = ?1 OR display_key = ?1",
          {key}));
      LUMIVORA_TRY(conn.execute("DELETE FROM photo_derivatives WHERE cache_key = ?1", {key}));
    }
    return tx.commit();
  });
}

// Best effort: a refused key is skipped and a failed unlink, such as for a file already gone, is
// ignored, so one bad key does not stop the rest.
void delete_derivative_files(const Catalog& catalog, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    auto path = derivative_cache_path(catalog, key);
    if (path) ::unlink(path->c_str());
  }
}

// Keys that do not resolve inside the assets folder, or do not name a regular file, are passed
// over without a report.
void delete_edit_asset_files(const Catalog& catalog, std::vector<std::string> keys) {
  for (const auto& key : keys) {
    // Remove the checked, resolved file, never a joined name a link could redirect.
    auto inside = ensure_path_inside_folder(catalog.edit_assets_dir, join_path(catalog.edit_assets_dir, key));
    if (inside && is_regular_file(*inside)) ::unlink(inside->c_str());
  }
}

}  // namespace lumivora::catalog
