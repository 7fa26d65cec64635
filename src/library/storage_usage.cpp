/*
 * Measures what the cache folder holds and joins it with catalog figures and settings into one
 * usage record. The folder walk yields an inventory keyed by file name, whose sizes are then
 * summed. Any source that fails ends the computation, so a caller gets complete figures or an
 * error.
 */
#include "library/storage_usage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "app_state/native_state.h"
#include "catalog/derivatives.h"
#include "catalog/catalog_paths.h"
#include "catalog/housekeeping.h"
#include "catalog/settings_store.h"
#include "json/time_text.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"

namespace lumivora::library {

using models::fail;

namespace {

// The UTF-8 test comes first, so the path lookup sees valid text only; a name it gives no path for
// is left out of the count.
bool counts_as_cache_file(const catalog::Catalog& catalog, const std::string& name) {
  return platform::is_valid_utf8(name) && catalog::derivative_cache_path(catalog, name).has_value();
}

}  // namespace

std::optional<CacheFileTime> cache_file_time(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return CacheFileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing with the maximum minus b avoids the sum that would wrap: with b = 10, a = 5 gives
  // 15, while an a above maximum - 10 gives the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Outcome<CacheInventory> walk_cache_usage(const catalog::Catalog& catalog) {
  CacheInventory inventory;
  if (!catalog::is_directory(catalog.cache_dir)) return inventory;
  DIR* dir = ::opendir(catalog.cache_dir.c_str());
  if (!dir) return fail(std::strerror(errno));
  // Holds the first failure, if there is one. The loop leaves by break instead of returning, so
  // the directory is closed on each path.
  Outcome<CacheInventory> result;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) result = fail(std::strerror(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // The listing's own facts: the entry itself, never what a link points to.
    if (::lstat(catalog::join_path(catalog.cache_dir, name).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing was read
      result = fail(std::strerror(errno));
      break;
    }
    if (!S_ISREG(st.st_mode) || !counts_as_cache_file(catalog, name)) continue;
    inventory[name] = CacheFileEntry{cache_file_time(st), static_cast<std::uint64_t>(st.st_size)};
  }
  ::closedir(dir);
  if (!result) return result;
  return inventory;
}

Outcome<library::StorageUsage> compute_storage_usage(const catalog::Catalog& catalog) {
  auto inventory = LUMIVORA_TRY(walk_cache_usage(catalog));
  auto figures = LUMIVORA_TRY(catalog::read_storage_usage_figures(catalog));
  auto settings = LUMIVORA_TRY(catalog::load_app_settings(catalog));
  library::StorageUsage usage;
  for (const auto& [key, entry] : inventory) usage.cache_bytes = saturating_add(usage.cache_bytes, entry.size);
  usage.cache_file_count = inventory.size();
  usage.catalog_bytes = figures.catalog_bytes;
  usage.saved_edit_count = figures.saved_edit_count;
  usage.cache_limit_bytes = settings.cache_limit_bytes;
  if (figures.last_audit_at_ms) usage.last_audit_at = format_storage_time(*figures.last_audit_at_ms);
  // Must follow the two assignments it adds up, or it would sum zeros.
  usage.total_bytes = saturating_add(usage.cache_bytes, usage.catalog_bytes);
  return usage;
}

Outcome<library::StorageUsage> storage_usage_report(app_state::NativeState& state) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  // The named guard lives until the function returns, so the lock covers the whole computation.
  auto exclusive = LUMIVORA_TRY(state.cache_maintenance.write());
  return compute_storage_usage(*catalog);
}

std::string format_storage_time(std::int64_t ms) { return json::rfc3339_from_unix_ms(ms); }

}  // namespace lumivora::library
