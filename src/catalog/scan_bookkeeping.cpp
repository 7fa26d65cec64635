#include "catalog/scan_bookkeeping.h"

#include <algorithm>

#include "catalog/derivatives.h"
#include "json/json.h"

namespace lumivora::catalog {
namespace {

// Scanned relative paths never start with "/", so a displaced row can never
// be matched by path; it keeps its identity, so the file it describes is
// still found by identity later in the same pass (two files that swapped
// names both keep their rows, edits and overrides).
constexpr const char* kDisplacedPrefix = "/displaced/";

// A file is matched by its identity when both stored numbers are non-zero,
// else by its path; the identity match wins. The two lookups run as two
// indexed searches (root, device, inode) and (root, path) rather than one OR
// that would scan every row of the root.
constexpr const char* kNeedsMetadata =
    "metadata_json IS NULL OR (format = 'insp' AND instr(metadata_json, '\"captureMode\"') = 0) "
    "OR (format = 'insp' AND instr(metadata_json, '\"hdr\":\"bracket\"') > 0 "
    "AND instr(metadata_json, '\"bracketGroup\"') = 0)";

// Moves any other row of the root that holds `relative_path` out of the way
// instead of deleting it; only finish_root_scan decides that it is missing.
Status displace_path_holder(const Connection& conn, const std::string& root_id, const std::string& relative_path,
                            const std::string& keep_id) {
  CATALOG_TRY(
      conn.execute("UPDATE photos SET relative_path = ?1 || id || '/' || relative_path, scan_token = NULL "
                   "WHERE root_id = ?2 AND relative_path = ?3 AND id != ?4",
                   {std::string(kDisplacedPrefix), root_id, relative_path, keep_id}));
  return {};
}

}  // namespace

std::string displaced_relative_path(const std::string& photo_id, const std::string& relative_path) {
  return kDisplacedPrefix + photo_id + "/" + relative_path;
}

bool is_displaced_relative_path(std::string_view relative_path) { return relative_path.starts_with(kDisplacedPrefix); }

std::string shown_relative_path(const std::string& relative_path) {
  if (!is_displaced_relative_path(relative_path)) return relative_path;
  const std::size_t id_end = relative_path.find('/', std::string_view(kDisplacedPrefix).size());
  return id_end == std::string::npos ? relative_path : relative_path.substr(id_end + 1);
}

Result<std::unordered_map<std::string, KnownPhoto>> load_known_photos(const Catalog& catalog,
                                                                       const std::string& root_id) {
  return catalog.with_connection([&](const Connection& conn) -> Result<std::unordered_map<std::string, KnownPhoto>> {
    using Entry = std::pair<std::string, KnownPhoto>;
    auto rows = CATALOG_TRY(conn.query_rows<Entry>(
        std::string("SELECT relative_path, id, fingerprint, thumbnail_key, ") + kNeedsMetadata +
            " FROM photos WHERE root_id = ?1",
        {root_id}, [](const Row& r) -> Result<Entry> {
          Entry entry;
          entry.first = CATALOG_TRY(r.text(0));
          entry.second.id = CATALOG_TRY(r.text(1));
          entry.second.fingerprint = CATALOG_TRY(r.text(2));
          entry.second.thumbnail_key = CATALOG_TRY(r.opt_text(3));
          entry.second.needs_metadata = CATALOG_TRY(r.flag(4));
          return entry;
        }));
    std::unordered_map<std::string, KnownPhoto> known;
    known.reserve(rows.size());
    for (auto& [path, photo] : rows) known.emplace(std::move(path), std::move(photo));
    return known;
  });
}

Status touch_seen_photos(const Catalog& catalog, const std::vector<std::string>& photo_ids,
                         const std::string& scan_token) {
  constexpr std::size_t kPerStatement = 500;
  if (photo_ids.empty()) return {};
  return catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = CATALOG_TRY(Transaction::begin(conn));
    for (std::size_t start = 0; start < photo_ids.size(); start += kPerStatement) {
      const std::size_t end = std::min(photo_ids.size(), start + kPerStatement);
      std::string sql = "UPDATE photos SET available = 1, missing_since_at_ms = NULL, scan_token = ?1 WHERE id IN (";
      Params params{scan_token};
      for (std::size_t i = start; i < end; ++i) {
        sql += i == start ? "?" : ", ?";
        params.emplace_back(photo_ids[i]);
      }
      CATALOG_TRY(conn.execute(sql + ")", params));
    }
    return tx.commit();
  });
}

namespace {

// The fast-path lookup and touch of one file, inside the caller's transaction.
Result<std::optional<UnchangedPhoto>> touch_unchanged_in(const Connection& conn, const std::string& root_id,
                                                         const SeenFile& file, const std::string& scan_token) {
  auto found = CATALOG_TRY(conn.query_optional<UnchangedPhoto>(
      std::string("SELECT id, thumbnail_key, ") + kNeedsMetadata +
          ", 0 AS rank FROM photos WHERE root_id = ?1 AND device_id = ?3 AND inode = ?4 AND device_id != 0 "
          "AND inode != 0 AND fingerprint = ?2 UNION ALL SELECT id, thumbnail_key, " +
          kNeedsMetadata +
          ", 1 FROM photos WHERE root_id = ?1 AND relative_path = ?5 AND fingerprint = ?2 ORDER BY rank LIMIT 1",
      {root_id, file.fingerprint, capped_i64(file.device_id), capped_i64(file.inode), file.relative_path},
      [](const Row& r) -> Result<UnchangedPhoto> {
        auto v0 = CATALOG_TRY(r.text(0));
        auto v1 = CATALOG_TRY(r.opt_text(1));
        auto v2 = CATALOG_TRY(r.flag(2));
        return UnchangedPhoto{std::move(v0), std::move(v1), std::move(v2)};
      }));
  if (!found) return found;
  CATALOG_TRY_VOID(displace_path_holder(conn, root_id, file.relative_path, found->id));
  CATALOG_TRY(
      conn.execute("UPDATE photos SET relative_path = ?1, available = 1, missing_since_at_ms = NULL, scan_token = ?2 "
                   "WHERE id = ?3",
                   {file.relative_path, scan_token, found->id}));
  return found;
}

}  // namespace

Result<std::optional<UnchangedPhoto>> touch_unchanged_photo(const Catalog& catalog, const std::string& root_id,
                                                            const std::string& relative_path, std::uint64_t device_id,
                                                            std::uint64_t inode, const std::string& fingerprint,
                                                            const std::string& scan_token) {
  return catalog.with_connection([&](const Connection& conn) -> Result<std::optional<UnchangedPhoto>> {
    auto tx = CATALOG_TRY(Transaction::begin(conn));
    const SeenFile file{relative_path, device_id, inode, fingerprint};
    auto found = CATALOG_TRY(touch_unchanged_in(conn, root_id, file, scan_token));
    CATALOG_TRY_VOID(tx.commit());
    return found;
  });
}

Result<std::vector<std::optional<UnchangedPhoto>>> touch_unchanged_photos(const Catalog& catalog,
                                                                          const std::string& root_id,
                                                                          const std::vector<SeenFile>& files,
                                                                          const std::string& scan_token) {
  using Matches = std::vector<std::optional<UnchangedPhoto>>;
  return catalog.with_connection([&](const Connection& conn) -> Result<Matches> {
    auto tx = CATALOG_TRY(Transaction::begin(conn));
    Matches matches;
    matches.reserve(files.size());
    for (const auto& file : files) {
      auto match = CATALOG_TRY(touch_unchanged_in(conn, root_id, file, scan_token));
      matches.push_back(std::move(match));
    }
    CATALOG_TRY_VOID(tx.commit());
    return matches;
  });
}

Result<std::string> upsert_scanned_photo(const Catalog& catalog, const ScannedPhoto& s) {
  return catalog.with_connection([&](const Connection& conn) -> Result<std::string> {
    auto tx = CATALOG_TRY(Transaction::begin(conn));
    struct Existing {
      std::string id, fingerprint;
    };
    // The file system hands a deleted file's inode number to the next new
    // file, so at another path the identity is the same file only when the
    // whole fingerprint (size, time and identity) is too; otherwise a new
    // photo would take over a deleted one's row and drop its edits.
    auto existing = CATALOG_TRY(conn.query_optional<Existing>(
        "SELECT id, fingerprint, 0 AS rank FROM photos WHERE root_id = ?1 AND device_id = ?2 AND inode = ?3 AND "
        "device_id != 0 AND inode != 0 AND fingerprint = ?5 UNION ALL SELECT id, fingerprint, 1 FROM photos "
        "WHERE root_id = ?1 AND relative_path = ?4 "
        "ORDER BY rank LIMIT 1",
        {s.root_id, capped_i64(s.device_id), capped_i64(s.inode), s.relative_path, s.fingerprint},
        [](const Row& r) -> Result<Existing> {
          auto v0 = CATALOG_TRY(r.text(0));
          auto v1 = CATALOG_TRY(r.text(1));
          return Existing{std::move(v0), std::move(v1)};
        }));
    std::string id = existing ? existing->id : s.id;
    std::vector<std::string> cache_keys, asset_keys;
    if (existing && existing->fingerprint != s.fingerprint) {
      const Params pid{id};
      cache_keys = CATALOG_TRY(conn.texts("SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1", pid));
      asset_keys = CATALOG_TRY(conn.texts("SELECT relative_key FROM photo_edit_assets WHERE photo_id = ?1", pid));
      for (const char* sql :
           {"DELETE FROM photo_overrides WHERE photo_id = ?1", "DELETE FROM photo_edits WHERE photo_id = ?1",
            "DELETE FROM photo_derivatives WHERE photo_id = ?1", "DELETE FROM photo_edit_assets WHERE photo_id = ?1"})
        CATALOG_TRY(conn.execute(sql, pid));
    }
    CATALOG_TRY_VOID(displace_path_holder(conn, s.root_id, s.relative_path, id));
    CATALOG_TRY(conn.execute(
        "INSERT INTO photos (id, root_id, relative_path, device_id, inode, fingerprint, format, width, height, "
        "size_bytes, modified_at_ms, captured_at_ms, metadata_json, auto_kind, auto_source, projection_json, "
        "thumbnail_key, display_key, available, scan_token) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, 1, ?19) "
        "ON CONFLICT(id) DO UPDATE SET relative_path = excluded.relative_path, device_id = excluded.device_id, "
        "inode = excluded.inode, fingerprint = excluded.fingerprint, format = excluded.format, width = "
        "excluded.width, height = excluded.height, size_bytes = excluded.size_bytes, modified_at_ms = "
        "excluded.modified_at_ms, captured_at_ms = excluded.captured_at_ms, metadata_json = excluded.metadata_json, "
        "auto_kind = excluded.auto_kind, auto_source = excluded.auto_source, projection_json = "
        "excluded.projection_json, thumbnail_key = COALESCE(excluded.thumbnail_key, photos.thumbnail_key), "
        "display_key = COALESCE(excluded.display_key, photos.display_key), available = 1, missing_since_at_ms = "
        "NULL, scan_token = excluded.scan_token",
        {id, s.root_id, s.relative_path, capped_i64(s.device_id), capped_i64(s.inode), s.fingerprint, s.format,
         std::int64_t{s.width}, std::int64_t{s.height}, capped_i64(s.size_bytes), s.modified_at_ms,
         int_or_null(s.captured_at_ms), json::write_json(s.metadata), std::string(photo_kind_name(s.auto_kind)),
         std::string(classification_source_name(s.auto_source)), json::write_json(s.projection),
         text_or_null(s.thumbnail_key), text_or_null(s.display_key), s.scan_token}));
    CATALOG_TRY_VOID(tx.commit());
    // Files go while the lock is still held, so no import can re-create a
    // file of the same key between the commit and the removal.
    delete_derivative_files(catalog, cache_keys);
    delete_edit_asset_files(catalog, std::move(asset_keys));
    return id;
  });
}

Status mark_photo_seen(const Catalog& catalog, const std::string& root_id, const std::string& relative_path,
                       const std::string& scan_token) {
  return catalog.with_connection([&](const Connection& conn) -> Status {
    CATALOG_TRY(conn.execute(
        "UPDATE photos SET scan_token = ?1, missing_since_at_ms = NULL WHERE root_id = ?2 AND relative_path = ?3",
        {scan_token, root_id, relative_path}));
    return {};
  });
}

Status set_photo_thumbnail_key(const Catalog& catalog, const std::string& photo_id, const std::string& key) {
  return catalog.with_connection([&](const Connection& conn) -> Status {
    CATALOG_TRY(conn.execute("UPDATE photos SET thumbnail_key = ?1 WHERE id = ?2", {key, photo_id}));
    return {};
  });
}

Status clear_photo_thumbnail_key(const Catalog& catalog, const std::string& photo_id) {
  return catalog.with_connection([&](const Connection& conn) -> Status {
    CATALOG_TRY(conn.execute("UPDATE photos SET thumbnail_key = NULL WHERE id = ?1", {photo_id}));
    return {};
  });
}

namespace {

bool lies_at_or_under(const std::string& path, const std::string& folder) {
  if (folder.empty()) return true;
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Rows of unlisted entries take the pass's token, so the missing step leaves them as they were.
Status keep_unlisted_rows(const Connection& conn, const std::string& root_id, const std::string& scan_token,
                          const std::vector<std::string>& unlisted) {
  struct Unseen {
    std::string id, relative_path;
  };
  auto unseen = CATALOG_TRY(conn.query_rows<Unseen>(
      "SELECT id, relative_path FROM photos WHERE root_id = ?1 AND COALESCE(scan_token, '') != ?2",
      {root_id, scan_token}, [](const Row& r) -> Result<Unseen> {
        auto id = CATALOG_TRY(r.text(0));
        auto path = CATALOG_TRY(r.text(1));
        return Unseen{std::move(id), std::move(path)};
      }));
  for (const auto& row : unseen) {
    const std::string path = shown_relative_path(row.relative_path);
    const bool kept = std::any_of(unlisted.begin(), unlisted.end(),
                                  [&](const std::string& folder) { return lies_at_or_under(path, folder); });
    if (kept) CATALOG_TRY(conn.execute("UPDATE photos SET scan_token = ?1 WHERE id = ?2", {scan_token, row.id}));
  }
  return {};
}

}  // namespace

Status finish_root_scan(const Catalog& catalog, const std::string& root_id, const std::string& scan_token,
                        const std::vector<std::string>& unlisted) {
  auto now = now_ms();
  return catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = CATALOG_TRY(Transaction::begin(conn));
    if (!unlisted.empty()) CATALOG_TRY_VOID(keep_unlisted_rows(conn, root_id, scan_token, unlisted));
    CATALOG_TRY(
        conn.execute("UPDATE photos SET available = 0, missing_since_at_ms = COALESCE(missing_since_at_ms, ?1) "
                     "WHERE root_id = ?2 AND COALESCE(scan_token, '') != ?3",
                     {now, root_id, scan_token}));
    // A displaced row that was not found again gets its own name back when no
    // other row holds it; one whose name another file took stays aside,
    // missing, until the clean-up removes it.
    CATALOG_TRY(
        conn.execute("UPDATE photos SET relative_path = substr(relative_path, length(?1) + length(id) + 2) "
                     "WHERE root_id = ?2 AND substr(relative_path, 1, length(?1)) = ?1 "
                     "AND NOT EXISTS(SELECT 1 FROM photos other WHERE other.root_id = photos.root_id AND "
                     "other.relative_path = substr(photos.relative_path, length(?1) + length(photos.id) + 2))",
                     {std::string(kDisplacedPrefix), root_id}));
    if (unlisted.empty())
      CATALOG_TRY(
          conn.execute("UPDATE library_roots SET available = 1, last_scan_at_ms = ?1 WHERE id = ?2", {now, root_id}));
    return tx.commit();
  });
}

}  // namespace lumivora::catalog
