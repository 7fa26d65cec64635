/*
 * Finds cache keys still in use and photos that have gone missing from their library, and deletes
 * such a photo's row. Candidates are listed first and deleted one at a time later, so the deletion
 * takes the identity seen at listing and checks it again inside a transaction. Both steps return
 * the photo's cache keys to the caller; nothing here touches the cached files.
 */
#include "catalog/catalog_paths.h"
#include "catalog/housekeeping.h"

namespace lumivora::catalog {
namespace {

// The single parameter ?1 serves all three parts. UNION removes duplicates, so a key used both as
// thumbnail and display image is returned once.
constexpr const char* kPhotoCacheKeys =
    "SELECT thumbnail_key FROM photos WHERE id = ?1 AND thumbnail_key IS NOT NULL "
    "UNION SELECT display_key FROM photos WHERE id = ?1 AND display_key IS NOT NULL "
    "UNION SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1";

// The indexes follow the column order of the candidate query. cache_keys is not set here; the
// caller fills it in with a second query.
Result<AbandonedPhotoRow> map_abandoned_photo_row(const Row& r) {
  AbandonedPhotoRow row;
  row.photo_id = LUMIVORA_TRY(r.text(0));
  row.root_id = LUMIVORA_TRY(r.text(1));
  row.root_name = LUMIVORA_TRY(r.text(2));
  row.root_path = LUMIVORA_TRY(r.text(3));
  row.relative_path = LUMIVORA_TRY(r.text(4));
  row.fingerprint = LUMIVORA_TRY(r.text(5));
  row.missing_since_at_ms = LUMIVORA_TRY(r.i64(6));
  row.has_saved_edit = LUMIVORA_TRY(r.flag(7));
  return row;
}

}  // namespace

// Gathers the keys of all photos and derivatives, whether or not the photo is available. NULL keys
// are left out.
Result<std::set<std::string>> list_referenced_cache_keys(const Catalog& catalog) {
  auto keys = LUMIVORA_TRY(catalog.with_connection([](const Connection& conn) {
    return conn.texts(
        "SELECT thumbnail_key FROM photos WHERE thumbnail_key IS NOT NULL UNION SELECT display_key FROM photos "
        "WHERE display_key IS NOT NULL UNION SELECT cache_key FROM photo_derivatives",
        {});
  }));
  return std::set<std::string>(keys.begin(), keys.end());
}

Result<std::vector<AbandonedPhotoRow>> catalog_abandoned_candidates(const Catalog& catalog,
                                                                    const std::set<std::string>& root_ids) {
  if (root_ids.empty()) return std::vector<AbandonedPhotoRow>();
  std::string placeholders;
  Params params;
  for (const auto& id : root_ids) {  // a std::set is already in ascending byte order
    // Builds one placeholder per root, such as "?,?,?" for three, while the IDs themselves are
    // bound as parameters.
    placeholders += placeholders.empty() ? "?" : ",?";
    params.emplace_back(id);
  }
  // A photo counts only while its root is available, so a library that is merely offline does not
  // turn its photos into candidates. The root 'others' is left out.
  std::string sql =
      "SELECT p.id, p.root_id, r.display_name, r.path, p.relative_path, p.fingerprint, p.missing_since_at_ms, "
      "EXISTS(SELECT 1 FROM photo_edits e WHERE e.photo_id = p.id) FROM photos p JOIN library_roots r ON r.id = "
      "p.root_id WHERE p.available = 0 AND p.missing_since_at_ms IS NOT NULL AND r.available = 1 AND p.root_id <> "
      "'others' AND p.root_id IN (" +
      placeholders + ") ORDER BY r.display_name COLLATE NOCASE, p.relative_path COLLATE NOCASE";
  return catalog.with_connection([&](const Connection& conn) -> Result<std::vector<AbandonedPhotoRow>> {
    auto rows = LUMIVORA_TRY(conn.query_rows<AbandonedPhotoRow>(sql, params, map_abandoned_photo_row));
    for (auto& row : rows) row.cache_keys = LUMIVORA_TRY(conn.texts(kPhotoCacheKeys, {row.photo_id}));
    return rows;
  });
}

Result<AbandonedPhotoDeletion> catalog_delete_abandoned_photo(const Catalog& catalog,
                                                              const AbandonedPhotoIdentity& photo) {
  return catalog.with_connection([&](const Connection& conn) -> Result<AbandonedPhotoDeletion> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    auto root_path = LUMIVORA_TRY(path_to_unicode_string(photo.root_path));
    // Every listed detail must still match, including the time the photo went missing, and no
    // active upload may refer to it. If anything differs, the function returns a default result
    // instead of an error.
    bool still_abandoned = LUMIVORA_TRY(conn.exists(
        "SELECT EXISTS(SELECT 1 FROM photos p JOIN library_roots r ON r.id = p.root_id WHERE p.id = ?1 AND "
        "p.root_id = ?2 AND r.path = ?3 AND p.relative_path = ?4 AND p.fingerprint = ?5 AND p.missing_since_at_ms = "
        "?6 AND p.available = 0 AND r.available = 1 AND NOT EXISTS(SELECT 1 FROM transfers t WHERE t.photo_id = p.id "
        "AND t.state IN ('queued', 'preparing', 'uploading', 'processing')))",
        {photo.photo_id, photo.root_id, root_path, photo.relative_path, photo.fingerprint, photo.missing_since_at_ms}));
    if (!still_abandoned) return AbandonedPhotoDeletion{};
    // Must come before the DELETE, because the query reads two of the keys from the photo's own
    // row.
    auto keys = LUMIVORA_TRY(conn.texts(kPhotoCacheKeys, {photo.photo_id}));
    if (LUMIVORA_TRY(conn.execute("DELETE FROM photos WHERE id = ?1", {photo.photo_id})) == 0)
      return AbandonedPhotoDeletion{};
    LUMIVORA_TRY(tx.commit());
    return AbandonedPhotoDeletion{true, std::move(keys)};
  });
}

}  // namespace lumivora::catalog
