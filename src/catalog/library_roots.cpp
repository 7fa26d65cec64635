/*
 * Keeps the library_roots table: adding, moving, removing and listing folders, and tracking
 * whether they can be reached. A new or moved folder is first resolved and tested on disk, then
 * checked against the other roots and written within one transaction, and finally read back
 * through the listing. The virtual Others row lives in the same table, but queries for real
 * folders leave it out, and the listing builds its entry from the remembered single photos.
 * Finding the root of a file resolves the stored paths again and takes the deepest match.
 */
#include "catalog/library_roots.h"

#include <algorithm>

#include "catalog/derivatives.h"
#include "catalog/timestamps.h"
#include "catalog/catalog_paths.h"
#include "platform/uuid_text.h"
#include "platform/absolute_path.h"
#include "platform/own_folders.h"

namespace lumivora::catalog {
namespace {

// The path is canonical and valid UTF-8. Both matter later: roots are compared as plain text, and
// the path is stored as text.
struct ChosenFolder {
  std::string path;
  std::string display_name;
};

// Resolution, the folder test and the text form all run before the lock.
Result<ChosenFolder> choose_folder(const std::string& folder) {
  auto resolved = LUMIVORA_TRY(canonical_path(folder));
  if (!is_directory(resolved)) return fail("The selected library location is not a folder");
  auto text = LUMIVORA_TRY(path_to_unicode_string(resolved));
  std::string name = last_component(text);
  // The file system root has no last component, so it gets a fixed name.
  if (name.empty()) name = "Photos";
  return ChosenFolder{text, name};
}

// Reads by position, so the order must match the SELECT in list_library_roots: id, name, path,
// available, added time, scan time, photo count.
Result<LibraryRoot> map_library_root_row(const Row& r) {
  LibraryRoot root;
  root.id = LUMIVORA_TRY(r.text(0));
  root.name = LUMIVORA_TRY(r.text(1));
  root.path = LUMIVORA_TRY(r.text(2));
  root.availability = LUMIVORA_TRY(r.flag(3)) ? "available" : "unavailable";
  // The added time has no place in the record, but a failed read still fails the row.
  LUMIVORA_TRY(r.i64(4));
  auto scanned = LUMIVORA_TRY(r.opt_i64(5));
  if (scanned) root.last_scanned_at = format_timestamp_ms(*scanned);
  // Raised to 0 before the cast, since a negative value would turn into a huge unsigned one.
  root.photo_count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, LUMIVORA_TRY(r.i64(6))));
  return root;
}

// Operations that make no sense for the virtual root call this first, each with its own message,
// before they touch the disk or the catalog.
Status refuse_others(const std::string& root_id, const char* message) {
  if (root_id == kOthersRootId) return fail(message);
  return {};
}

// A strict test on canonical text. The character after the folder must be a slash, so "/pics2"
// does not lie within "/pics", and a folder does not lie within itself. The root "/" already ends
// in its slash and would fail that rule, so it has its own case.
bool lies_within(const std::string& folder, const std::string& path) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// A root inside another root, or holding one, would list its files twice.
Status refuse_nested_root(const Connection& conn, const std::string& path, const std::string& own_id) {
  // The root's own row is left out, so a folder may move to a place above or below its present
  // one. A folder that is new passes an empty id. The fixed order makes the root named in the
  // message predictable when several clash.
  auto others = LUMIVORA_TRY(conn.texts("SELECT path FROM library_roots WHERE id != ?1 AND id != ?2 ORDER BY path",
                                        {own_id, std::string(kOthersRootId)}));
  for (const auto& other : others) {
    if (lies_within(other, path))
      return fail("This folder is already in your library: it lies inside the library folder " + other);
    if (lies_within(path, other))
      return fail("This folder holds the library folder " + other +
                  "; remove that folder from the library first, or choose a folder inside it");
  }
  return {};
}

// Used only to rank depth: "/" gives 1, "/a" gives 2 and "/a/b" gives 3.
std::size_t component_count(const std::string& path) {
  return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](char c) { return c == '/'; })) +
         (path == "/" ? 0 : 1);
}

}  // namespace

// Expects id, path and bookmark in that order, as every query passed to it here selects them. A
// NULL bookmark becomes an empty optional.
Result<LibraryRootAccess> map_root_access_row(const Row& r) {
  LibraryRootAccess access;
  access.id = LUMIVORA_TRY(r.text(0));
  access.path = LUMIVORA_TRY(r.text(1));
  access.bookmark = LUMIVORA_TRY(r.opt_blob(2));
  return access;
}

// The WHERE clause compares with IS NOT, because <> against NULL yields NULL and a row with a NULL
// name or path would then go unrepaired. The added time of 0 is set on insert only.
Status ensure_others_root(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) -> Status {
    // Every start runs this: a row that is already right is left unwritten,
    // so an unchanged catalog costs no WAL frame and no flush to open.
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO library_roots (id, display_name, path, bookmark, available, added_at_ms, last_scan_at_ms) "
        "VALUES (?1, 'Others', ?2, NULL, 1, 0, NULL) ON CONFLICT(id) DO UPDATE SET display_name = 'Others', "
        "path = excluded.path, bookmark = NULL, available = 1 WHERE display_name IS NOT 'Others' "
        "OR path IS NOT excluded.path OR bookmark IS NOT NULL OR available IS NOT 1",
        {std::string(kOthersRootId), std::string(kOthersRootPath)}));
    return {};
  });
}

Result<LibraryRoot> add_library_root(const Catalog& catalog, const std::string& folder,
                                     const std::optional<Bytes>& bookmark, bool* created) {
  auto chosen = LUMIVORA_TRY(choose_folder(folder));
  // The check and the insert are one step, so of two adds racing for one new
  // folder exactly one is told that it made the root.
  auto id = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Result<std::string> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    auto existing = LUMIVORA_TRY(conn.query_optional<std::string>(
        "SELECT id FROM library_roots WHERE path = ?1", {chosen.path}, [](const Row& r) { return r.text(0); }));
    // The check runs inside the transaction, so no root added in between can slip past it.
    LUMIVORA_TRY(refuse_nested_root(conn, chosen.path, existing.value_or("")));
    // Written before the insert and the commit, so the caller may rely on it only when the whole
    // call succeeds.
    if (created) *created = !existing;
    std::string id = existing.value_or(platform::new_uuid());
    // Adding a known folder keeps its id, added time and scan time, and marks it available again.
    // COALESCE keeps the stored bookmark when the caller brings none.
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO library_roots (id, display_name, path, bookmark, available, added_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, 1, ?5) ON CONFLICT(path) DO UPDATE SET display_name = excluded.display_name, "
        "bookmark = COALESCE(excluded.bookmark, library_roots.bookmark), available = 1",
        {id, chosen.display_name, chosen.path, blob_or_null(bookmark), now_ms()}));
    LUMIVORA_TRY(tx.commit());
    return id;
  }));
  // The record is read back through the listing because it carries the photo count. This happens
  // after the commit, so a removal in between ends in the error below.
  auto root = LUMIVORA_TRY(get_library_root(catalog, id));
  if (!root) return fail("Could not load the new library folder");
  return *root;
}

Result<LibraryRoot> relocate_library_root(const Catalog& catalog, const std::string& root_id, const std::string& folder,
                                          const std::optional<Bytes>& bookmark) {
  LUMIVORA_TRY(refuse_others(root_id, "The virtual Others collection cannot be relocated"));
  auto chosen = LUMIVORA_TRY(choose_folder(folder));
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    // Nesting is strict, so a path equal to another root's passes here. The unique path that ON
    // CONFLICT(path) in add_library_root depends on makes the update fail in that case.
    LUMIVORA_TRY(refuse_nested_root(conn, chosen.path, root_id));
    // The bookmark is replaced even by NULL, unlike in add_library_root, since the stored one was
    // given for the former folder. Photo rows are not touched and stay attached through the
    // unchanged root id.
    auto changed = LUMIVORA_TRY(conn.execute(
        "UPDATE library_roots SET path = ?1, display_name = ?2, bookmark = ?3, available = 1 WHERE id = ?4",
        {chosen.path, chosen.display_name, blob_or_null(bookmark), root_id}));
    if (changed == 0) return fail("The library folder no longer exists in the catalog");
    return tx.commit();
  }));
  auto root = LUMIVORA_TRY(get_library_root(catalog, root_id));
  if (!root) return fail("Could not reload the library folder");
  return *root;
}

Result<RemovedRoot> remove_library_root(const Catalog& catalog, const std::string& root_id) {
  LUMIVORA_TRY(refuse_others(root_id, "The virtual Others collection cannot be removed"));
  std::vector<std::string> asset_keys;
  auto removed = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Result<RemovedRoot> {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    const Params id{root_id};
    // These states must match is_active_transfer_status. The test shares the transaction with the
    // delete, so an upload cannot start between the two.
    if (LUMIVORA_TRY(conn.exists("SELECT EXISTS(SELECT 1 FROM transfers t JOIN photos p ON p.id = t.photo_id "
                                 "WHERE p.root_id = ?1 AND t.state IN ('queued', 'preparing', 'uploading', "
                                 "'processing'))",
                                 id)))
      return fail("Finish or cancel active Dovod Ezera uploads from this folder before removing it");
    RemovedRoot out;
    out.photo_ids = LUMIVORA_TRY(conn.texts("SELECT id FROM photos WHERE root_id = ?1", id));
    // All keys are gathered before the delete, while the photo rows they are reached through still
    // exist. UNION ALL keeps duplicates, so a key held both by a photo and by a derivative row
    // appears twice, and whoever deletes the files must accept one that is already gone.
    out.cache_keys = LUMIVORA_TRY(
        conn.texts("SELECT thumbnail_key FROM photos WHERE root_id = ?1 AND thumbnail_key IS NOT NULL "
                   "UNION ALL SELECT display_key FROM photos WHERE root_id = ?1 AND display_key IS NOT NULL "
                   "UNION ALL SELECT d.cache_key FROM photo_derivatives d JOIN photos p ON p.id = d.photo_id "
                   "WHERE p.root_id = ?1",
                   id));
    asset_keys = LUMIVORA_TRY(conn.texts(
        "SELECT a.relative_key FROM photo_edit_assets a JOIN photos p ON p.id = a.photo_id WHERE p.root_id = ?1", id));
    // An unknown id passes the queries above with empty results and is noticed only here, by the
    // zero count.
    if (LUMIVORA_TRY(conn.execute("DELETE FROM library_roots WHERE id = ?1", id)) == 0)
      return fail("The library folder no longer exists in the catalog");
    LUMIVORA_TRY(tx.commit());
    return out;
  }));
  // Files go only after the commit, so a failed removal never leaves rows that name deleted files.
  // If the program stops in between, the files left over have no row and fall to
  // catalog_collect_edit_asset_garbage.
  delete_edit_asset_files(catalog, std::move(asset_keys));
  return removed;
}

Result<std::vector<LibraryRoot>> list_library_roots(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) -> Result<std::vector<LibraryRoot>> {
    // The availability test sits in the join and not in the WHERE clause, so a root without
    // available photos is still listed. COUNT(p.id) skips the NULL of its unmatched row and gives
    // 0.
    auto roots = LUMIVORA_TRY(conn.query_rows<LibraryRoot>(
        "SELECT r.id, r.display_name, r.path, r.available, r.added_at_ms, r.last_scan_at_ms, COUNT(p.id) "
        "FROM library_roots r LEFT JOIN photos p ON p.root_id = r.id AND p.available = 1 WHERE r.id <> ?1 "
        "GROUP BY r.id ORDER BY r.added_at_ms, r.display_name COLLATE NOCASE",
        {std::string(kOthersRootId)}, map_library_root_row));
    struct Counts {
      std::int64_t remembered, available;
    };
    // SUM over no rows is NULL, which COALESCE turns into 0.
    auto others = LUMIVORA_TRY(
        conn.query_row<Counts>("SELECT COUNT(*), COALESCE(SUM(p.available), 0) FROM single_photo_sources s "
                               "JOIN photos p ON p.id = s.photo_id WHERE s.remembered = 1",
                               {}, [](const Row& r) -> Result<Counts> {
                                 auto v0 = LUMIVORA_TRY(r.i64(0));
                                 auto v1 = LUMIVORA_TRY(r.i64(1));
                                 return Counts{std::move(v0), std::move(v1)};
                               }));
    // Others is listed only while a single photo is remembered, and then last. With three
    // remembered and one present it is "available" with a count of 1; with none present it is
    // "unavailable" with a count of 0. Its path stays unset.
    if (others.remembered > 0) {
      LibraryRoot entry;
      entry.id = kOthersRootId;
      entry.name = "Others";
      entry.is_virtual = true;
      entry.availability = others.available > 0 ? "available" : "unavailable";
      entry.photo_count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, others.available));
      roots.push_back(std::move(entry));
    }
    return roots;
  });
}

// Searches the full listing, so Others is found only while it is listed. An unknown id is an empty
// optional, not an error.
Result<std::optional<LibraryRoot>> get_library_root(const Catalog& catalog, const std::string& root_id) {
  auto roots = LUMIVORA_TRY(list_library_roots(catalog));
  for (auto& root : roots)
    if (root.id == root_id) return std::optional<LibraryRoot>(std::move(root));
  return std::optional<LibraryRoot>();
}

Result<LibraryRootAccess> get_library_root_access(const Catalog& catalog, const std::string& root_id) {
  LUMIVORA_TRY(refuse_others(root_id, "The virtual Others collection has no folder access"));
  auto access = LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) {
    return conn.query_optional<LibraryRootAccess>("SELECT id, path, bookmark FROM library_roots WHERE id = ?1",
                                                  {root_id}, map_root_access_row);
  }));
  if (!access) return fail("The library folder no longer exists in the catalog");
  return *access;
}

// Includes unavailable roots, unlike the query in find_library_root_for_path.
Result<std::vector<LibraryRootAccess>> list_library_root_access(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) {
    return conn.query_rows<LibraryRootAccess>(
        "SELECT id, path, bookmark FROM library_roots WHERE id <> ?1 ORDER BY added_at_ms",
        {std::string(kOthersRootId)}, map_root_access_row);
  });
}

Result<std::optional<LibraryRootAccess>> find_library_root_for_path(const Catalog& catalog, const std::string& path) {
  // The path must exist; one that cannot be resolved is an error, whereas a file outside the roots
  // gives an empty result.
  auto target = LUMIVORA_TRY(canonical_path(path));
  // The program's own previews belong to no root, even one that holds its folders.
  if (platform::OwnFolders::current().holds(target)) return std::optional<LibraryRootAccess>();
  auto roots = LUMIVORA_TRY(catalog.with_connection([](const Connection& conn) {
    return conn.query_rows<LibraryRootAccess>(
        "SELECT id, path, bookmark FROM library_roots WHERE id <> ?1 AND available = 1 ORDER BY added_at_ms",
        {std::string(kOthersRootId)}, map_root_access_row);
  }));
  std::optional<LibraryRootAccess> chosen;
  std::size_t chosen_depth = 0;
  for (auto& root : roots) {
    // Stored paths are resolved again, because a link along the way may have changed since. A root
    // that no longer resolves is passed over, so one missing folder does not stop the search.
    auto folder = canonical_path(root.path);
    if (!folder) continue;
    if (target == *folder || !platform::path_is_within(target, *folder)) continue;
    std::size_t depth = component_count(*folder);
    // The deepest root wins: for "/pics/2024/a.jpg", "/pics/2024" with depth 3 beats "/pics" with
    // depth 2. At equal depth the root added first stays.
    if (chosen && depth <= chosen_depth) continue;
    // The caller gets the resolved folder, so that its text is a true prefix of the resolved file
    // path. find_photo_for_file cuts the relative path by that length.
    root.path = *folder;
    chosen = std::move(root);
    chosen_depth = depth;
  }
  return chosen;
}

Status mark_library_root_gone(const Catalog& catalog, const std::string& root_id, const std::string& path) {
  LUMIVORA_TRY(refuse_others(root_id, "The virtual Others collection does not have folder availability"));
  return catalog.with_connection([&](const Connection& conn) -> Status {
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    // Photos are touched only when the root row matched both id and path. Without a match nothing
    // changes, and the call still succeeds.
    if (LUMIVORA_TRY(
            conn.execute("UPDATE library_roots SET available = 0 WHERE id = ?1 AND path = ?2", {root_id, path})) > 0)
      LUMIVORA_TRY(conn.execute("UPDATE photos SET available = 0 WHERE root_id = ?1", {root_id}));
    return tx.commit();
  });
}

Status set_library_root_availability(const Catalog& catalog, const std::string& root_id, bool available) {
  LUMIVORA_TRY(refuse_others(root_id, "The virtual Others collection does not have folder availability"));
  // The root's flag and its photos' flags change together, so no reader sees
  // an offline root whose photos still count as present.
  return catalog.with_connection([&](const Connection& conn) -> Status {
    // Every start and every scan marks its root present: a row already right
    // is left unwritten, and the root's flag alone needs no transaction.
    static constexpr const char* kRootFlag =
        "UPDATE library_roots SET available = ?1 WHERE id = ?2 AND available IS NOT ?1";
    // Marking a root present leaves its photos' flags as they are, because a reachable folder does
    // not prove that each file is there. Going offline clears them all.
    if (available) {
      LUMIVORA_TRY(conn.execute(kRootFlag, {flag(true), root_id}));
      return {};
    }
    auto tx = LUMIVORA_TRY(Transaction::begin(conn));
    LUMIVORA_TRY(conn.execute(kRootFlag, {flag(false), root_id}));
    LUMIVORA_TRY(conn.execute("UPDATE photos SET available = 0 WHERE root_id = ?1", {root_id}));
    return tx.commit();
  });
}

}  // namespace lumivora::catalog
