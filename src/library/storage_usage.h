#pragma once
// What the application keeps on the device: the derivative cache (one
// directory listing), the catalog files, saved edits, the cache limit and the
// time of the last storage audit.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "library/storage_records.h"
#include "models/failure.h"

namespace lumivora::catalog {
struct Catalog;
}
namespace lumivora::app_state {
struct NativeState;
}

namespace lumivora::library {

// A file's last-write time since the Unix epoch; absent for times before it.
struct CacheFileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const CacheFileTime&, const CacheFileTime&) = default;
};

struct CacheFileEntry {
  std::optional<CacheFileTime> modified;
  std::uint64_t size = 0;
  friend bool operator==(const CacheFileEntry&, const CacheFileEntry&) = default;
};

// Cache key (the file name) to its entry; no order.
using CacheInventory = std::unordered_map<std::string, CacheFileEntry>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::optional<CacheFileTime> cache_file_time(const struct stat& st);

// The regular files directly inside the cache folder whose names are valid
// UTF-8 cache keys; folders and links are left out. No folder: empty.
Outcome<CacheInventory> walk_cache_usage(const catalog::Catalog& catalog);

// The caller holds the cache-maintenance lock for writing.
Outcome<library::StorageUsage> compute_storage_usage(const catalog::Catalog& catalog);

// Takes the cache-maintenance lock for writing around compute_storage_usage.
Outcome<library::StorageUsage> storage_usage_report(app_state::NativeState& state);

// RFC 3339 in UTC, a fraction only when the milliseconds are not zero.
std::string format_storage_time(std::int64_t ms);

}  // namespace lumivora::library
