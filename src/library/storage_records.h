/*
 * Data moves through these records in one direction: a scan hands out candidates with ids, a
 * cleanup answers which of those ids went and which stayed, and its reply carries figures taken
 * afterwards. The records own their strings and lists, so a copy does not depend on the catalog or
 * the cache. The write functions append, so several records can go into one buffer, while the
 * to_json functions give a string of their own.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Storage figures and unused-data results that the storage commands return,
// with their JSON writers (compact text appended to `out`).
namespace lumivora::library {

struct StorageUsage {
  // The cache bytes plus the catalog bytes, held at the largest 64-bit value instead of wrapping.
  std::uint64_t total_bytes = 0;
  std::uint64_t cache_bytes = 0;
  std::uint64_t cache_limit_bytes = 0;
  std::uint64_t cache_file_count = 0;
  std::uint64_t catalog_bytes = 0;
  std::uint64_t saved_edit_count = 0;
  std::optional<std::string> last_audit_at;  // left out when absent
  friend bool operator==(const StorageUsage&, const StorageUsage&) = default;
};

enum class AbandonedDataKind { missing_photo, unreferenced_cache };
const char* abandoned_data_kind_text(AbandonedDataKind kind);  // "missing-photo", "unreferenced-cache"

struct AbandonedDataCandidate {
  std::string id;
  AbandonedDataKind kind = AbandonedDataKind::missing_photo;
  std::optional<std::string> root_id;
  std::optional<std::string> root_name;
  std::string relative_path;
  std::optional<std::string> missing_since_at;
  std::uint64_t bytes = 0;
  std::optional<bool> has_saved_edit;
  friend bool operator==(const AbandonedDataCandidate&, const AbandonedDataCandidate&) = default;
};

struct OfflineRoot {
  std::string root_id;
  std::string name;
  std::string path;
  friend bool operator==(const OfflineRoot&, const OfflineRoot&) = default;
};

struct AbandonedDataScanResult {
  std::string audit_id;
  std::string generation;
  std::string scanned_at;
  std::vector<AbandonedDataCandidate> candidates;
  std::vector<OfflineRoot> offline_roots;
  std::uint64_t reclaimable_bytes = 0;
};

struct AbandonedDataCleanupResult {
  // After a successful cleanup each distinct requested id stands in exactly one of these two
  // lists.
  std::vector<std::string> removed_candidate_ids;
  std::vector<std::string> skipped_candidate_ids;
  // Counts deleted cache files, including those that belonged to removed photo rows.
  std::uint64_t bytes_freed = 0;
  StorageUsage usage;
};

void write_storage_usage(std::string& out, const StorageUsage& usage);
void write_abandoned_data_candidate(std::string& out, const AbandonedDataCandidate& candidate);
void write_offline_root(std::string& out, const OfflineRoot& root);
void write_abandoned_scan_result(std::string& out, const AbandonedDataScanResult& result);
void write_abandoned_cleanup_result(std::string& out, const AbandonedDataCleanupResult& result);

// Whole results as text (command replies).
std::string storage_usage_to_json(const StorageUsage& usage);
std::string abandoned_scan_result_to_json(const AbandonedDataScanResult& result);
std::string abandoned_cleanup_result_to_json(const AbandonedDataCleanupResult& result);

}  // namespace lumivora::library
