/*
 * Measures what the catalog and its cache folder take on disk, and removes what can be dropped
 * from there. The usage figures combine a count of edits, the last audit time and the sizes of the
 * database files, while the cache statistics come from walking the cache folder. Clearing the
 * cache deletes its files, then resets the rows that name them, and ends by measuring again. The
 * two tidy functions work on leftovers older than catalog.opened_at and collect failures in a
 * report instead of stopping at the first one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

#include "catalog/stored_numbers.h"
#include "catalog/catalog_paths.h"
#include "catalog/housekeeping.h"
#include "catalog/settings_store.h"
#include "json/json.h"
#include "platform/uuid_text.h"

namespace lumivora::catalog {
namespace {

// The query in read_storage_usage_figures spells this key out again, so the two must change
// together.
constexpr const char* kAuditKey = "storage.lastAuditAtMs";

// The test subtracts b from the maximum because a + b itself could wrap. With a = max - 5 and b =
// 10, a is above max - 10, so the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string io_error() { return std::strerror(errno); }

// Size of a database file; a missing file adds nothing.
Result<std::uint64_t> file_size_if_present(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::uint64_t{0};
    return fail(io_error());
  }
  // Anything but a plain file, such as a folder at that path, counts as 0 bytes.
  return S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// An unreadable stored time is treated like one that was never recorded, so it does not make the
// usage figures fail.
std::optional<std::int64_t> read_audit_time(const std::string& text) {
  auto read = json::read_json_text<std::int64_t>(text);
  if (!read) return std::nullopt;
  return *read;
}

// Visits the plain files directly inside `folder` (links are not followed
// when `skip_links`); a file that vanishes meanwhile (a scan replacing it) is
// passed over, and any other failure ends the walk with its text.
template <class Visit>
Status for_each_cache_file(const std::string& folder, bool skip_links, Visit&& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(io_error());
  Status status;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each pass because the calls below may have left a value in it.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) status = fail(io_error());
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = join_path(folder, name);
    struct stat st {};
    int rc = skip_links ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (rc != 0) {
      if (errno == ENOENT) continue;  // gone since the listing, or a dangling link
      status = fail(io_error());
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;
    status = visit(path, st);
    // A failed visit ends the walk through break, not return, so that closedir still runs.
    if (!status) break;
  }
  ::closedir(dir);
  return status;
}

}  // namespace

Result<StorageFigures> read_storage_usage_figures(const Catalog& catalog) {
  return catalog.with_connection([&](const Connection& conn) -> Result<StorageFigures> {
    StorageFigures f;
    f.saved_edit_count = non_negative(LUMIVORA_TRY(
        conn.query_row<std::int64_t>("SELECT COUNT(*) FROM photo_edits", {}, [](const Row& r) { return r.i64(0); })));
    auto audit = LUMIVORA_TRY(
        conn.query_optional<std::string>("SELECT value_json FROM settings WHERE key = 'storage.lastAuditAtMs'", {},
                                         [](const Row& r) { return r.text(0); }));
    if (audit) f.last_audit_at_ms = read_audit_time(*audit);
    // SQLite keeps its write-ahead log and shared memory in files beside the database, so these
    // are counted too. Either may be absent, which adds 0.
    for (const char* suffix : {"", "-wal", "-shm"})
      f.catalog_bytes = saturating_add(f.catalog_bytes, LUMIVORA_TRY(file_size_if_present(catalog.db_path + suffix)));
    return f;
  });
}

Status record_storage_audit_time(const Catalog& catalog, std::int64_t ms) {
  // Plain decimal digits, with a minus sign if needed, are also a valid JSON number, so
  // read_audit_time can read this text back.
  std::string text = std::to_string(ms);
  return catalog.with_connection([&](const Connection& conn) -> Status {
    LUMIVORA_TRY(
        conn.execute("INSERT INTO settings (key, value_json) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                     "value_json = excluded.value_json",
                     {std::string(kAuditKey), text}));
    return {};
  });
}

// Each plain file directly in the cache folder adds to both the bytes and the count, whatever its
// name; links are left out. Without a cache folder both stay as CacheStats starts them. The limit
// comes from load_app_settings, so a settings text that does not read makes the whole call fail.
Result<CacheStats> compute_cache_stats(const Catalog& catalog) {
  CacheStats stats;
  if (is_directory(catalog.cache_dir)) {
    LUMIVORA_TRY(for_each_cache_file(catalog.cache_dir, true, [&](const std::string&, const struct stat& st) -> Status {
      stats.bytes_used = saturating_add(stats.bytes_used, static_cast<std::uint64_t>(st.st_size));
      stats.thumbnail_count = saturating_add(stats.thumbnail_count, 1);
      return {};
    }));
  }
  stats.limit_bytes = LUMIVORA_TRY(load_app_settings(catalog)).cache_limit_bytes;
  return stats;
}

namespace {

// Only lower-case digits count. An empty run would pass, so is_uuid_segment checks the length
// first.
bool is_hex_run(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A compact (32 digits) or hyphenated (36 characters) UUID.
bool is_uuid_segment(std::string_view s) {
  if (s.size() == 32) return is_hex_run(s);
  if (s.size() != 36) return false;
  // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23 and makes
  // 36 characters in all.
  for (std::size_t i : {8u, 13u, 18u, 23u})
    if (s[i] != '-') return false;
  return is_hex_run(s.substr(0, 8)) && is_hex_run(s.substr(9, 4)) && is_hex_run(s.substr(14, 4)) &&
         is_hex_run(s.substr(19, 4)) && is_hex_run(s.substr(24));
}

// The names the program's writers give their temporaries: hidden, and either
// ending in ".tmp", carrying ".tmp-<pid>-..." or a UUID between dots
// (".<name>.<uuid>.composition", ".<uuid>.staging", ...).
bool is_writer_temporary(std::string_view name) {
  // With a minimum of five characters, a file named just ".tmp" does not count as a temporary.
  if (name.size() < 5 || name.front() != '.') return false;
  if (name.ends_with(".tmp") || name.find(".tmp-") != std::string_view::npos) return true;
  // Tests the dot-separated parts in turn. In ".a.<uuid>.staging" the first part is "a" at 1, its
  // dot is at 2, and the UUID is tested from 3. Without a further dot the part runs to the end of
  // the name, so a UUID in last place matches too.
  for (std::size_t at = 1; at < name.size();) {
    const std::size_t dot = std::min(name.find('.', at), name.size());
    if (is_uuid_segment(name.substr(at, dot - at))) return true;
    at = dot + 1;
  }
  return false;
}

// Nanoseconds decide only when the seconds are equal. A file written at exactly the given moment
// is not before it, so it is kept.
bool written_before(const struct stat& st, const struct timespec& moment) {
  return st.st_mtim.tv_sec < moment.tv_sec ||
         (st.st_mtim.tv_sec == moment.tv_sec && st.st_mtim.tv_nsec < moment.tv_nsec);
}

}  // namespace

CacheTidyReport tidy_stale_cache_files(const Catalog& catalog) {
  CacheTidyReport report;
  DIR* dir = ::opendir(catalog.cache_dir.c_str());
  if (!dir) {
    if (errno != ENOENT) report.failures.push_back(catalog.cache_dir + ": " + io_error());
    return report;
  }
  // This descriptor belongs to dir and is closed by closedir. Working relative to it keeps the
  // checks and removals in the folder being listed, even if its path is renamed meanwhile.
  const int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) report.failures.push_back(catalog.cache_dir + ": " + io_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (!is_writer_temporary(name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A temporary modified since the catalog was opened may belong to a write still under way, so
    // it stays.
    if (!written_before(st, catalog.opened_at)) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++report.removed;
    else if (errno != ENOENT) report.failures.push_back(std::string(name) + ": " + io_error());
  }
  ::closedir(dir);
  return report;
}

CacheTidyReport tidy_unpublished_tour_folders(const Catalog& catalog) {
  CacheTidyReport report;
  // The tours folder sits beside the cache folder: for /data/cache it is /data/tours. If it is
  // missing, ec is set and the loop does not run.
  const std::filesystem::path tours = std::filesystem::path(catalog.cache_dir).parent_path() / "tours";
  std::error_code ec;
  std::filesystem::directory_iterator it(tours, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    // lstat does not follow links, so a link with a UUID name is passed over rather than treated
    // as a folder.
    if (!platform::is_uuid(name) || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A plain publish.json inside marks a folder to keep, whatever its age.
    if (!written_before(st, catalog.opened_at) || is_regular_file_not_link((it->path() / "publish.json").string()))
      continue;
    // A separate error code keeps a failed removal from ending the loop, which stops when ec is
    // set.
    std::error_code removal;
    std::filesystem::remove_all(it->path(), removal);
    if (removal) report.failures.push_back(name + ": " + removal.message());
    else ++report.removed;
  }
  return report;
}

// The files go first, and the rows are reset once the walk has succeeded. A failed unlink returns
// early and leaves the stored keys unchanged.
Result<CacheStats> clear_derivative_caches(const Catalog& catalog) {
  if (is_directory(catalog.cache_dir)) {
    LUMIVORA_TRY(
        for_each_cache_file(catalog.cache_dir, false, [&](const std::string& path, const struct stat&) -> Status {
          auto inside = ensure_path_inside_folder(catalog.cache_dir, path);
          // A path that fails this check is left in place, and the walk goes on with the next
          // file.
          if (!inside) return {};
          // A file another task removed or renamed since the listing is already cleared.
          if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(io_error());
          return {};
        }));
  }
  LUMIVORA_TRY(catalog.with_connection([](const Connection& conn) -> Status {
    LUMIVORA_TRY(conn.execute("UPDATE photos SET thumbnail_key = NULL, display_key = NULL"));
    LUMIVORA_TRY(conn.execute("DELETE FROM photo_derivatives"));
    return {};
  }));
  return compute_cache_stats(catalog);
}

}  // namespace lumivora::catalog
