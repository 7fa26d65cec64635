#pragma once
// The storage audit: refreshes every library root, inventories the
// derivative cache and lists what nothing needs any more (photos whose files
// are gone from a present root, cache files nobody refers to). The latest
// completed audit is kept so that a clean-up acts only on what it saw.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/housekeeping.h"
#include "app_state/task_host.h"
#include "library/storage_usage.h"
#include "library/storage_records.h"
#include "models/failure.h"

namespace lumivora::library {

inline constexpr const char* kAuditProgressEvent = "storage:audit-progress";

// A candidate with what the clean-up needs to check it again: the photo's
// identity as the catalog listed it, or the cache file as the walk saw it.
struct CandidateRecord {
  library::AbandonedDataCandidate candidate;
  std::optional<catalog::AbandonedPhotoIdentity> photo;
  std::string cache_key;
  CacheFileEntry cache_file;
};

struct StoredAudit {
  std::string audit_id;
  std::string generation;
  std::unordered_map<std::string, CandidateRecord> candidates;
};

// Blocking. Fails with "Storage scan cancelled", of kind Cancelled, after a
// cancel request.
models::Outcome<library::AbandonedDataScanResult> scan_abandoned_data(
    const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
    const std::string& generation);

// True when this call set the flag of the running audit of that generation
// (looked up as the exact text); never waits for the audit.
Outcome<bool> cancel_abandoned_scan(app_state::NativeState& state, const std::string& generation);

// "storage:audit-progress" with progress clamped to 0..1; emit failures are ignored.
void emit_audit_progress(const app_state::TaskHost& host, const std::string& generation, const std::string& phase,
                         double progress, const std::optional<std::string>& root_name);

// The cache files that open edit sessions made and delete themselves.
Outcome<std::set<std::string>> collect_session_cache_keys(app_state::NativeState& state);

std::uint64_t sum_candidate_cache_bytes(const std::vector<std::string>& keys, const CacheInventory& inventory);

// A copy of the kept audit when its id is exactly `audit_id`.
Outcome<std::optional<StoredAudit>> find_stored_audit(app_state::NativeState& state, const std::string& audit_id);

}  // namespace lumivora::library
