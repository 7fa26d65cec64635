/*
 * Ties single photos under the "others" root to the source files they were opened from, with one
 * single_photo_sources row per photo. Paths given by callers are resolved first, and lookup and
 * storage both use the resolved text, because a source is found by comparing that text.
 * Registration creates a row with remembered = 0, relinking changes its path, and the availability
 * update needs the row to exist. Pruning removes photos that are not remembered and have no active
 * transfer, first from the database and then from disk.
 */
#include "catalog/standalone_sources.h"

#include <set>

#include "catalog/derivatives.h"
#include "catalog/lookups.h"
#include "catalog/timestamps.h"
#include "catalog/catalog_paths.h"

namespace lumivora::catalog {
namespace {

// Find, register and relink all come through here, so kFindSource compares paths in the same form.
// A path that does not resolve ends the caller before it uses the database.
Result<std::string> resolve_source(const std::string& path) {
  auto resolved = LUMIVORA_TRY(resolve_existing_photo_path(path));
  return path_to_unicode_string(resolved);
}

constexpr const char* kFindSource = "SELECT photo_id FROM single_photo_sources WHERE source_path = ?1";

Result<std::optional<std::string>> photo_for_source(const Connection& conn, const std::string& source) {
  return conn.query_optional<std::string>(kFindSource, {source}, [](const Row& r) { return r.text(0); });
}

}  // namespace

Result<std::optional<std::string>> find_standalone_photo(const Catalog& catalog, const std::string& path) {
  auto source = LUMIVORA_TRY(resolve_source(path));
  return catalog.with_connection([&](const Connection& conn) { return photo_for_source(conn, source); });
}

// Registering the same photo again is allowed and updates its row; a path that another photo holds
// is refused. The photo must already exist under kOthersRootId.
Result<PhotoRecord> register_standalone_source(const Catalog& catalog, const std::string& photo_id,
                                               const std::string& path, const std::optional<Bytes>& bookmark) {
  LUMIVORA_TRY(ensure_others_root(catalog));
  auto source = LUMIVORA_TRY(resolve_source(path));
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    // The checks and the insert share one transaction, so the photo's root and the holder of the
    // path are judged on the same state that the insert changes.
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    auto root = LUMIVORA_TRY(conn.query_optional<std::string>("SELECT root_id FROM photos WHERE id = ?1", {photo_id},
                                                              [](const Row& r) { return r.text(0); }));
    if (!root) return fail("The selected photo no longer exists in the catalog");
    if (*root != kOthersRootId) return fail("Only photos in Others can have a standalone source");
    auto holder = LUMIVORA_TRY(photo_for_source(conn, source));
    if (holder && *holder != photo_id) return fail("This standalone photo is already open in the catalog");
    // A new row starts with remembered = 0, which prune_transient_photos treats as transient. On a
    // conflict, remembered and added_at_ms keep their stored values, and COALESCE keeps the old
    // bookmark when none is given.
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO single_photo_sources (photo_id, source_path, bookmark, remembered, added_at_ms) "
        "VALUES (?1, ?2, ?3, 0, ?4) ON CONFLICT(photo_id) DO UPDATE SET source_path = excluded.source_path, "
        "bookmark = COALESCE(excluded.bookmark, single_photo_sources.bookmark)",
        {photo_id, source, blob_or_null(bookmark), now_ms()}));
    return tx.commit();
  }));
  // The record is read after the commit, so a failure here is reported although the registration
  // is already stored.
  return get_photo(catalog, photo_id);
}

Status relink_standalone_source(const Catalog& catalog, const std::string& photo_id, const std::string& path,
                                const std::optional<Bytes>& bookmark) {
  auto source = LUMIVORA_TRY(resolve_source(path));
  return catalog.with_connection([&](const Connection& conn) -> Status {
    // This updates an existing row and never creates one, so zero changed rows means the photo has
    // no source row. A missing bookmark keeps the stored one.
    auto changed = LUMIVORA_TRY(conn.execute(
        "UPDATE single_photo_sources SET source_path = ?1, bookmark = COALESCE(?2, bookmark) WHERE photo_id = ?3",
        {source, blob_or_null(bookmark), photo_id}));
    if (changed == 0) return fail("The standalone photo source no longer exists");
    return {};
  });
}

Result<std::vector<LibraryRootAccess>> list_remembered_standalone_sources(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) {
    // The photo id breaks ties between equal times, which keeps the order stable. The three
    // columns are read by position in map_root_access_row, so their order matters.
    return conn.query_rows<LibraryRootAccess>(
        "SELECT photo_id, source_path, bookmark FROM single_photo_sources WHERE remembered = 1 "
        "ORDER BY added_at_ms, photo_id",
        {}, map_root_access_row);
  });
}

Status set_standalone_photo_availability(const Catalog& catalog, const std::string& photo_id, bool available) {
  auto now = now_ms();
  return catalog.with_connection([&](const Connection& conn) -> Status {
    // The first time a photo went missing is kept: marked unavailable at 1000 and again at 5000,
    // it still says 1000. Marking it available clears the time, so a later loss starts afresh. The
    // EXISTS test leaves photos without a source row unchanged, and they end in the failure below.
    auto changed = LUMIVORA_TRY(conn.execute(
        "UPDATE photos SET available = ?1, missing_since_at_ms = CASE WHEN ?1 = 1 THEN NULL ELSE "
        "COALESCE(missing_since_at_ms, ?2) END WHERE id = ?3 AND EXISTS(SELECT 1 FROM single_photo_sources s "
        "WHERE s.photo_id = photos.id)",
        {flag(available), now, photo_id}));
    if (changed == 0) return fail("The standalone photo no longer exists");
    return {};
  });
}

Result<std::uint64_t> prune_transient_photos(const Catalog& catalog, const std::optional<std::string>& photo_id) {
  std::set<std::string> cache_keys;
  std::vector<std::string> asset_keys;
  auto count = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Result<std::uint64_t> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    // The LEFT JOIN keeps photos without a source row, and COALESCE counts them as not remembered.
    // A null ?1 switches the id filter off, so every matching photo is taken. The listed states
    // are those of is_active_transfer_status and must stay in step with it.
    auto ids = LUMIVORA_TRY(conn.texts(
        "SELECT p.id FROM photos p LEFT JOIN single_photo_sources s ON s.photo_id = p.id WHERE p.root_id = 'others' "
        "AND COALESCE(s.remembered, 0) = 0 AND (?1 IS NULL OR p.id = ?1) AND NOT EXISTS(SELECT 1 FROM transfers t "
        "WHERE t.photo_id = p.id AND t.state IN ('queued', 'preparing', 'uploading', 'processing'))",
        {text_or_null(photo_id)}));
    for (const auto& id : ids) {
      // The keys must be gathered before the DELETE below, because the photo's key columns go with
      // its row. UNION drops repeats within one photo, and the set drops them across photos.
      for (auto& key :
           LUMIVORA_TRY(conn.texts("SELECT thumbnail_key FROM photos WHERE id = ?1 AND thumbnail_key IS NOT NULL "
                                   "UNION SELECT display_key FROM photos WHERE id = ?1 AND display_key IS NOT NULL "
                                   "UNION SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1",
                                   {id})))
        cache_keys.insert(std::move(key));
      for (auto& key : LUMIVORA_TRY(conn.texts("SELECT relative_key FROM photo_edit_assets WHERE photo_id = ?1", {id})))
        asset_keys.push_back(std::move(key));
    }
    for (const auto& id : ids) LUMIVORA_TRY(conn.execute("DELETE FROM photos WHERE id = ?1", {id}));
    LUMIVORA_TRY(tx.commit());
    return static_cast<std::uint64_t>(ids.size());
  }));
  // Files are deleted after the commit, so a failed transaction cannot leave catalog photos whose
  // files are already gone.
  delete_derivative_files(catalog, {cache_keys.begin(), cache_keys.end()});
  delete_edit_asset_files(catalog, std::move(asset_keys));
  return count;
}

}  // namespace lumivora::catalog
