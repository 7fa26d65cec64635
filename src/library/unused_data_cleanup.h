#pragma once
// Removing what the user chose from the latest storage audit: catalog rows of
// photos whose files are gone and cache files nobody refers to. Never a photo
// file. Each choice is checked again at the moment of removal; whatever
// changed since the audit, or is in use, is skipped.
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <variant>

#include "app_state/native_state.h"
#include "library/storage_usage.h"
#include "library/storage_records.h"
#include "models/export_records.h"
#include "models/failure.h"

namespace lumivora::library {

inline constexpr std::size_t kMaxCleanupCandidates = 100000;

// Blocking; holds the cache-maintenance lock for writing while it removes.
Outcome<library::AbandonedDataCleanupResult> cleanup_abandoned_data(app_state::NativeState& state,
                                                                    const models::AbandonedDataCleanupInput& input);

// Photos someone works on right now: open editors, renditions in flight and
// held generation locks.
Outcome<std::set<std::string>> collect_busy_photo_ids(app_state::NativeState& state);

// True only when the root folder is there, the relative path stays inside it
// and the photo's file is gone (no such file, or a folder on its path is not
// one); a file that is only unreadable is not missing.
bool photo_file_still_missing(const std::string& root_path, const std::string& relative_path);

// Deletes a plain cache file; answers its size, 0 when there was none.
Outcome<std::uint64_t> delete_cache_file_by_key(const catalog::Catalog& catalog, const std::string& key);

// Deletes the file only when it is still the one the audit saw.
struct CacheFileRemoved {
  std::uint64_t bytes = 0;
};
struct CacheFileKept {};
using CacheFileOutcome = std::variant<CacheFileRemoved, CacheFileKept, std::string>;
CacheFileOutcome delete_unreferenced_cache_file(const catalog::Catalog& catalog, const std::string& key,
                                                const CacheFileEntry& seen);

}  // namespace lumivora::library
