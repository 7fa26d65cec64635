#include "catalog/scan_bookkeeping.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "catalog/derivatives.h"
#include "catalog/stored_words.h"
#include "catalog/timestamps.h"
#include "json/json.h"

namespace lumivora::catalog {
namespace {

// Scanned relative paths never start with "/", so a displaced row can never
// be matched by path; it keeps its identity, so the file it describes is
// still found by identity later in the same pass (two files that swapped
// names both keep their rows, edits and overrides).
constexpr const char* kDisplacedPrefix = "/displaced/";
constexpr const char* kDisplacedPrefixEnd = "/displaced0";  // the first text after every displaced path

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
  LUMIVORA_TRY(
      conn.execute("UPDATE photos SET relative_path = ?1 || id || '/' || relative_path, scan_token = NULL "
                   "WHERE root_id = ?2 AND relative_path = ?3 AND id != ?4",
                   {std::string(kDisplacedPrefix), root_id, relative_path, keep_id}));
  return {};
}

// Statements that name rows by id take them in lists of this many.
constexpr std::size_t kIdsPerStatement = 500;

// Appends the ids from `start` (at most one list's worth) to `params` and
// answers their placeholders ("?, ?, ...").
std::string bind_ids(const std::vector<std::string>& ids, std::size_t start, Params& params) {
  const std::size_t end = std::min(ids.size(), start + kIdsPerStatement);
  std::string placeholders;
  for (std::size_t i = start; i < end; ++i) {
    placeholders += i == start ? "?" : ", ?";
    params.emplace_back(ids[i]);
  }
  return placeholders;
}

}  // namespace

std::string displaced_relative_path(const std::string& photo_id, const std::string& relative_path) {
  return kDisplacedPrefix + photo_id + "/" + relative_path;
}

bool is_displaced_relative_path(std::string_view relative_path) { return relative_path.starts_with(kDisplacedPrefix); }

std::string_view shown_part_of_relative_path(std::string_view relative_path) {
  if (!is_displaced_relative_path(relative_path)) return relative_path;
  const std::size_t id_end = relative_path.find('/', std::string_view(kDisplacedPrefix).size());
  return id_end == std::string_view::npos ? relative_path : relative_path.substr(id_end + 1);
}

std::string shown_relative_path(const std::string& relative_path) {
  return std::string(shown_part_of_relative_path(relative_path));
}

std::string_view KnownPhotos::keep(std::string_view text) {
  constexpr std::size_t kBlock = 64 * 1024;
  if (text.empty()) return {};
  if (text.size() > room_) {
    const std::size_t size = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    room_ = size;
  }
  std::memcpy(next_, text.data(), text.size());
  const std::string_view kept(next_, text.size());
  next_ += text.size();
  room_ -= text.size();
  return kept;
}

Result<KnownPhotos> load_known_photos(const Catalog& catalog, const std::string& root_id) {
  KnownPhotos known;
  auto read = catalog.with_connection([&](const Connection& conn) -> Status {
    // In table order: read through the identity index instead, the rows
    // come in inode order and each costs a jump across the table.
    return conn.for_each_row(
        std::string("SELECT relative_path, id, fingerprint, thumbnail_key, ") + kNeedsMetadata +
            ", available = 1 AND missing_since_at_ms IS NULL FROM photos WHERE root_id = ?1 ORDER BY rowid",
        {root_id}, [&](const Row& r) -> Status {
          KnownPhoto row;
          row.relative_path = known.keep(LUMIVORA_TRY(r.text_view(0)));
          row.id = known.keep(LUMIVORA_TRY(r.text_view(1)));
          row.fingerprint = known.keep(LUMIVORA_TRY(r.text_view(2)));
          if (auto key = LUMIVORA_TRY(r.opt_text_view(3))) row.thumbnail_key = known.keep(*key);
          row.needs_metadata = LUMIVORA_TRY(r.flag(4));
          row.present = LUMIVORA_TRY(r.flag(5));
          known.rows_.push_back(row);
          return {};
        });
  });
  LUMIVORA_TRY(read);
  return known;
}

Status touch_seen_photos(const Catalog& catalog, const std::vector<std::string>& photo_ids,
                         const std::string& scan_token) {
  if (photo_ids.empty()) return {};
  return catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    for (std::size_t start = 0; start < photo_ids.size(); start += kIdsPerStatement) {
      Params params{scan_token};
      const std::string ids = bind_ids(photo_ids, start, params);
      LUMIVORA_TRY(conn.execute(
          "UPDATE photos SET available = 1, missing_since_at_ms = NULL, scan_token = ?1 WHERE id IN (" + ids + ")",
          params));
    }
    return tx.commit();
  });
}

namespace {

// The fast-path lookup and touch of one file, inside the caller's transaction.
Result<std::optional<UnchangedPhoto>> touch_unchanged_in(const Connection& conn, const std::string& root_id,
                                                         const SeenFile& file, const std::string& scan_token) {
  auto found = LUMIVORA_TRY(conn.query_optional<UnchangedPhoto>(
      std::string("SELECT id, thumbnail_key, ") + kNeedsMetadata +
          ", 0 AS rank FROM photos WHERE root_id = ?1 AND device_id = ?3 AND inode = ?4 AND device_id != 0 "
          "AND inode != 0 AND fingerprint = ?2 UNION ALL SELECT id, thumbnail_key, " +
          kNeedsMetadata +
          ", 1 FROM photos WHERE root_id = ?1 AND relative_path = ?5 AND fingerprint = ?2 ORDER BY rank LIMIT 1",
      {root_id, file.fingerprint, capped_i64(file.device_id), capped_i64(file.inode), file.relative_path},
      [](const Row& r) -> Result<UnchangedPhoto> {
        auto v0 = LUMIVORA_TRY(r.text(0));
        auto v1 = LUMIVORA_TRY(r.opt_text(1));
        auto v2 = LUMIVORA_TRY(r.flag(2));
        return UnchangedPhoto{std::move(v0), std::move(v1), std::move(v2)};
      }));
  if (!found) return found;
  LUMIVORA_TRY(displace_path_holder(conn, root_id, file.relative_path, found->id));
  LUMIVORA_TRY(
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
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    const SeenFile file{relative_path, device_id, inode, fingerprint};
    auto found = LUMIVORA_TRY(touch_unchanged_in(conn, root_id, file, scan_token));
    LUMIVORA_TRY(tx.commit());
    return found;
  });
}

Result<std::vector<std::optional<UnchangedPhoto>>> touch_unchanged_photos(const Catalog& catalog,
                                                                          const std::string& root_id,
                                                                          const std::vector<SeenFile>& files,
                                                                          const std::string& scan_token) {
  using Matches = std::vector<std::optional<UnchangedPhoto>>;
  return catalog.with_connection([&](const Connection& conn) -> Result<Matches> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    Matches matches;
    matches.reserve(files.size());
    for (const auto& file : files) {
      auto match = LUMIVORA_TRY(touch_unchanged_in(conn, root_id, file, scan_token));
      matches.push_back(std::move(match));
    }
    LUMIVORA_TRY(tx.commit());
    return matches;
  });
}

Result<std::string> upsert_scanned_photo(const Catalog& catalog, const ScannedPhoto& s) {
  return catalog.with_connection([&](const Connection& conn) -> Result<std::string> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    struct Existing {
      std::string id, fingerprint;
    };
    // The file system hands a deleted file's inode number to the next new
    // file, so at another path the identity is the same file only when the
    // whole fingerprint (size, time and identity) is too; otherwise a new
    // photo would take over a deleted one's row and drop its edits.
    auto existing = LUMIVORA_TRY(conn.query_optional<Existing>(
        "SELECT id, fingerprint, 0 AS rank FROM photos WHERE root_id = ?1 AND device_id = ?2 AND inode = ?3 AND "
        "device_id != 0 AND inode != 0 AND fingerprint = ?5 UNION ALL SELECT id, fingerprint, 1 FROM photos "
        "WHERE root_id = ?1 AND relative_path = ?4 "
        "ORDER BY rank LIMIT 1",
        {s.root_id, capped_i64(s.device_id), capped_i64(s.inode), s.relative_path, s.fingerprint},
        [](const Row& r) -> Result<Existing> {
          auto v0 = LUMIVORA_TRY(r.text(0));
          auto v1 = LUMIVORA_TRY(r.text(1));
          return Existing{std::move(v0), std::move(v1)};
        }));
    std::string id = existing ? existing->id : s.id;
    std::vector<std::string> cache_keys, asset_keys;
    if (existing && existing->fingerprint != s.fingerprint) {
      const Params pid{id};
      cache_keys = LUMIVORA_TRY(conn.texts("SELECT cache_key FROM photo_derivatives WHERE photo_id = ?1", pid));
      asset_keys = LUMIVORA_TRY(conn.texts("SELECT relative_key FROM photo_edit_assets WHERE photo_id = ?1", pid));
      for (const char* sql :
           {"DELETE FROM photo_overrides WHERE photo_id = ?1", "DELETE FROM photo_edits WHERE photo_id = ?1",
            "DELETE FROM photo_derivatives WHERE photo_id = ?1", "DELETE FROM photo_edit_assets WHERE photo_id = ?1"})
        LUMIVORA_TRY(conn.execute(sql, pid));
    }
    LUMIVORA_TRY(displace_path_holder(conn, s.root_id, s.relative_path, id));
    LUMIVORA_TRY(conn.execute(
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
    LUMIVORA_TRY(tx.commit());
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
    LUMIVORA_TRY(conn.execute(
        "UPDATE photos SET scan_token = ?1, missing_since_at_ms = NULL WHERE root_id = ?2 AND relative_path = ?3",
        {scan_token, root_id, relative_path}));
    return {};
  });
}

Status set_photo_thumbnail_key(const Catalog& catalog, const std::string& photo_id, const std::string& key) {
  return record_photo_cache_key(catalog, "thumbnail_key", photo_id, key);
}

Status clear_photo_thumbnail_key(const Catalog& catalog, const std::string& photo_id) {
  return catalog.with_connection([&](const Connection& conn) -> Status {
    LUMIVORA_TRY(conn.execute("UPDATE photos SET thumbnail_key = NULL WHERE id = ?1", {photo_id}));
    return {};
  });
}

namespace {

bool lies_at_or_under(const std::string& path, const std::string& folder) {
  if (folder.empty()) return true;
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

struct UnseenRow {
  std::string id, relative_path;
};

// Rows without the pass's token: of the whole root, or only those judged.
Result<std::vector<UnseenRow>> unseen_rows(const Connection& conn, const std::string& root_id,
                                           const std::string& scan_token, const std::vector<std::string>* judged) {
  const RowReader<UnseenRow> read = [](const Row& r) -> Result<UnseenRow> {
    auto id = LUMIVORA_TRY(r.text(0));
    auto path = LUMIVORA_TRY(r.text(1));
    return UnseenRow{std::move(id), std::move(path)};
  };
  const std::string select =
      "SELECT id, relative_path FROM photos WHERE root_id = ?1 AND COALESCE(scan_token, '') != ?2";
  if (!judged) return conn.query_rows<UnseenRow>(select, {root_id, scan_token}, read);
  std::vector<UnseenRow> rows;
  for (std::size_t start = 0; start < judged->size(); start += kIdsPerStatement) {
    Params params{root_id, scan_token};
    const std::string ids = bind_ids(*judged, start, params);
    auto part = LUMIVORA_TRY(conn.query_rows<UnseenRow>(select + " AND id IN (" + ids + ")", params, read));
    std::move(part.begin(), part.end(), std::back_inserter(rows));
  }
  return rows;
}

// Unseen rows go missing, keeping the first time they did; rows at or under
// an unlisted entry stay as they were.
Status mark_unseen_missing(const Connection& conn, const std::vector<UnseenRow>& unseen,
                           const std::vector<std::string>& unlisted, std::int64_t now) {
  std::vector<std::string> missing;
  for (const auto& row : unseen) {
    const std::string path = shown_relative_path(row.relative_path);
    const bool kept = std::any_of(unlisted.begin(), unlisted.end(),
                                  [&](const std::string& folder) { return lies_at_or_under(path, folder); });
    if (!kept) missing.push_back(row.id);
  }
  for (std::size_t start = 0; start < missing.size(); start += kIdsPerStatement) {
    Params params{now};
    const std::string ids = bind_ids(missing, start, params);
    // A row already missing is not written again.
    LUMIVORA_TRY(
        conn.execute("UPDATE photos SET available = 0, missing_since_at_ms = COALESCE(missing_since_at_ms, ?1) "
                     "WHERE (available != 0 OR missing_since_at_ms IS NULL) AND id IN (" +
                         ids + ")",
                     params));
  }
  return {};
}

}  // namespace

Status finish_root_scan(const Catalog& catalog, const std::string& root_id, const std::string& scan_token,
                        const std::vector<std::string>& unlisted, const std::vector<std::string>* judged) {
  auto now = now_ms();
  return catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    const auto unseen = LUMIVORA_TRY(unseen_rows(conn, root_id, scan_token, judged));
    LUMIVORA_TRY(mark_unseen_missing(conn, unseen, unlisted, now));
    // A displaced row that was not found again gets its own name back when no
    // other row holds it; one whose name another file took stays aside,
    // missing, until the clean-up removes it. The prefix is read as a range
    // of the (root, path) index: "0" follows "/".
    LUMIVORA_TRY(
        conn.execute("UPDATE photos SET relative_path = substr(relative_path, length(?1) + length(id) + 2) "
                     "WHERE root_id = ?2 AND relative_path >= ?1 AND relative_path < ?3 "
                     "AND NOT EXISTS(SELECT 1 FROM photos other WHERE other.root_id = photos.root_id AND "
                     "other.relative_path = substr(photos.relative_path, length(?1) + length(photos.id) + 2))",
                     {std::string(kDisplacedPrefix), root_id, std::string(kDisplacedPrefixEnd)}));
    // A pass that could not read some entries still ran to its end: it is the
    // root's last scan, though what lay under those entries was not judged.
    LUMIVORA_TRY(
        conn.execute("UPDATE library_roots SET available = 1, last_scan_at_ms = ?1 WHERE id = ?2", {now, root_id}));
    return tx.commit();
  });
}

}  // namespace lumivora::catalog
