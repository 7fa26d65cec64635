#pragma once
// Clean-up at open, storage figures, cache statistics and clearing, and the
// catalog side of the unused-data scan.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "json/json.h"

namespace lumivora::catalog {

// Deletes uncommitted, orphaned and outdated edit-asset rows with their files,
// then every plain file of the edit-assets folder that no remaining row names.
Status catalog_collect_edit_asset_garbage(const Catalog& catalog);

struct StorageFigures {
  std::optional<std::int64_t> last_audit_at_ms;
  std::uint64_t catalog_bytes = 0;
  std::uint64_t saved_edit_count = 0;
};

struct CacheStats {
  std::uint64_t bytes_used = 0;
  std::uint64_t thumbnail_count = 0;
  std::uint64_t limit_bytes = 0;
  friend bool operator==(const CacheStats&, const CacheStats&) = default;

  static constexpr auto json_record() {
    using C = CacheStats;
    return json::record<C>("CacheStats", json::field("bytesUsed", &C::bytes_used),
                           json::field("thumbnailCount", &C::thumbnail_count),
                           json::field("limitBytes", &C::limit_bytes));
  }
};

Result<StorageFigures> read_storage_usage_figures(const Catalog& catalog);
Status record_storage_audit_time(const Catalog& catalog, std::int64_t ms);
Result<CacheStats> compute_cache_stats(const Catalog& catalog);
Result<CacheStats> clear_derivative_caches(const Catalog& catalog);
struct CacheTidyReport {
  std::uint64_t removed = 0;
  std::vector<std::string> failures;  // "<name>: <reason>", one per file left
};
// Deletes the temporaries that writes cut short (a crash or kill -9 during a
// render, an edit's composition or a save) left in the cache folder: hidden
// files named as the writers name them, last written before this start opened
// the catalog, so the temporaries of writes running now stay. Only those names
// are inspected, with no call per cached file. Best effort: a file that cannot
// go is reported and passed over.
CacheTidyReport tidy_stale_cache_files(const Catalog& catalog);
// Deletes the tour folders ("tours" beside the cache folder) that an earlier
// run left without a saved publish record ("publish.json"): a tour search
// killed half-way leaves one, no tour of this run is theirs, and only a saved
// publish opens one again. Folders last written since this start are kept.
CacheTidyReport tidy_unpublished_tour_folders(const Catalog& catalog);

struct AbandonedPhotoRow {
  std::string photo_id;
  std::string root_id;
  std::string root_name;
  std::string root_path;
  std::string relative_path;
  std::string fingerprint;
  std::int64_t missing_since_at_ms = 0;
  bool has_saved_edit = false;
  std::vector<std::string> cache_keys;
};

struct AbandonedPhotoIdentity {
  std::string photo_id;
  std::string root_id;
  std::string root_path;
  std::string relative_path;
  std::string fingerprint;
  std::int64_t missing_since_at_ms = 0;
};

struct AbandonedPhotoDeletion {
  bool removed = false;
  std::vector<std::string> cache_keys;  // the caller deletes these files
};

Result<std::set<std::string>> list_referenced_cache_keys(const Catalog& catalog);
Result<std::vector<AbandonedPhotoRow>> catalog_abandoned_candidates(const Catalog& catalog,
                                                                    const std::set<std::string>& root_ids);
Result<AbandonedPhotoDeletion> catalog_delete_abandoned_photo(const Catalog& catalog,
                                                              const AbandonedPhotoIdentity& photo);

}  // namespace lumivora::catalog
