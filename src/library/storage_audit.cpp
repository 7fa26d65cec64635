/*
 * Runs one storage audit at a time and keeps its result for a later clean-up. scan_abandoned_data
 * registers the generation with a cancel flag, drops the stored audit and starts Audit::run, which
 * first rescans the roots and then, under the cache maintenance lock, compares the cache files
 * with the keys that the catalog and open edit sessions refer to. cancel_abandoned_scan sets the
 * shared flag, which the audit polls between roots and between candidates. Each candidate is
 * returned and also stored under the same id with its identity, which find_stored_audit hands back
 * as a copy.
 */
#include "library/storage_audit.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>

#include "catalog/timestamps.h"
#include "catalog/catalog_paths.h"
#include "catalog/library_roots.h"
#include "catalog/scan_bookkeeping.h"
#include "json/json.h"
#include "library/diagnostics.h"
#include "library/library_scan.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"

namespace lumivora::library {
namespace {

using library::AbandonedDataCandidate;
using library::AbandonedDataKind;
using library::AbandonedDataScanResult;
using ScanAnswer = models::Outcome<AbandonedDataScanResult>;

// The roots phase fills the first 80 percent: with 4 roots, the third starts at 2 / 4 * 0.8 = 0.4.
// The cache phase then reports 0.82, so the value does not step back between the two.
constexpr double kRootsShare = 0.8;
constexpr double kCacheProgress = 0.82;

using models::fail;

#ifdef LUMIVORA_TEST_HOOKS
// Tests hold an audit in its first phase until the named file exists, so a cancel always finds it running.
void hold_at_test_gate(const app_state::CancelFlag& flag) {
  const char* gate = std::getenv("LUMIVORA_TEST_AUDIT_GATE");
  if (gate == nullptr || *gate == '\0') return;
  // Bounded, so a test that fails before opening the gate still lets the program stop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::error_code error;
  // The error code overload of exists does not throw; a path that cannot be checked counts as not
  // there yet, and the wait goes on until a cancel or the time limit.
  while (!flag->load() && !std::filesystem::exists(gate, error) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
#else
void hold_at_test_gate(const app_state::CancelFlag&) {}
#endif

// Holds the audit's registry entry; every way out of the audit removes it.
class RunningAudit {
 public:
  RunningAudit(app_state::NativeState& state, std::string generation)
      : state_(state), generation_(std::move(generation)) {}
  RunningAudit(const RunningAudit&) = delete;
  RunningAudit& operator=(const RunningAudit&) = delete;
  ~RunningAudit() {
    if (auto registry = state_.unused_data_scans.lock()) (*registry)->erase(generation_);
  }

 private:
  app_state::NativeState& state_;
  std::string generation_;
};

// Under the results' lock only while clearing: the audit takes it again to store its own.
Outcome<void> clear_stored_audits(app_state::NativeState& state) {
  auto store = LUMIVORA_TRY(state.unused_data_results.lock());
  store->clear();
  return {};
}

Outcome<void> register_audit(app_state::NativeState& state, const std::string& generation,
                             const app_state::CancelFlag& flag) {
  auto registry = LUMIVORA_TRY(state.unused_data_scans.lock());
  // An entry of whatever generation refuses the new audit. The check and the insert share one
  // lock, so two callers cannot both find the registry empty.
  if (!registry->empty()) return fail("A device storage scan is already running");
  (*registry)[generation] = flag;
  return {};
}

// The name is for progress events, which are JSON text, so a path whose last part is empty or not
// valid UTF-8 gives no name and the event goes out without one.
std::optional<std::string> root_folder_name(const std::string& path) {
  std::string name = catalog::last_component(path);
  if (name.empty() || !platform::is_valid_utf8(name)) return std::nullopt;
  return name;
}

void report_root_scan_failure(const std::string& root_id, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = "storage-root-scan-failed";
  line["rootId"] = root_id;
  write_diagnostic(line);
}

// Kind decides first, then root name, then path. Cache files have no root name set, so among
// themselves they are ordered by key.
bool candidate_order(const AbandonedDataCandidate& a, const AbandonedDataCandidate& b) {
  return std::tie(a.kind, a.root_name, a.relative_path) < std::tie(b.kind, b.root_name, b.relative_path);
}

CandidateRecord missing_photo_record(const catalog::AbandonedPhotoRow& row, const CacheInventory& inventory) {
  CandidateRecord record;
  auto& c = record.candidate;
  c.id = platform::new_uuid();
  c.kind = AbandonedDataKind::missing_photo;
  c.root_id = row.root_id;
  c.root_name = row.root_name;
  c.relative_path = catalog::shown_relative_path(row.relative_path);
  c.missing_since_at = format_storage_time(row.missing_since_at_ms);
  c.bytes = sum_candidate_cache_bytes(row.cache_keys, inventory);
  c.has_saved_edit = row.has_saved_edit;
  // The candidate above carries the path made for showing; the identity keeps the row's own path,
  // with the fingerprint and the missing time, so that a later check compares catalog values and
  // not display text.
  record.photo = catalog::AbandonedPhotoIdentity{row.photo_id,      row.root_id,     row.root_path,
                                                 row.relative_path, row.fingerprint, row.missing_since_at_ms};
  return record;
}

// The key serves as the path shown as well as the key to act on. The entry keeps the file as the
// walk saw it, so a later change can be noticed.
CandidateRecord cache_file_record(const std::string& key, const CacheFileEntry& entry) {
  CandidateRecord record;
  record.candidate.id = platform::new_uuid();
  record.candidate.kind = AbandonedDataKind::unreferenced_cache;
  record.candidate.relative_path = key;
  record.candidate.bytes = entry.size;
  record.cache_key = key;
  record.cache_file = entry;
  return record;
}

Outcome<std::vector<library::OfflineRoot>> offline_roots(const catalog::Catalog& catalog) {
  auto roots = LUMIVORA_TRY(catalog::list_library_roots(catalog));
  std::vector<library::OfflineRoot> offline;
  for (const auto& root : roots)
    if (!root.is_virtual && root.availability != "available") offline.push_back({root.id, root.name, root.path});
  return offline;
}

// One run of an audit, from refreshing the roots to storing the result. The host is held by
// reference and must outlive the object; the state is shared and stays alive with it.
class Audit {
 public:
  Audit(const app_state::TaskHost& host, std::shared_ptr<app_state::NativeState> state, std::string generation,
        app_state::CancelFlag flag)
      : host_(host), state_(std::move(state)), generation_(std::move(generation)), flag_(std::move(flag)) {}

  ScanAnswer run() {
    auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state_));
    catalog_ = catalog;
    auto refreshed = LUMIVORA_TRY(refresh_roots());
    // The flag may have been set during the last root's scan, after the loop's final check.
    if (cancel_requested()) return cancelled();
    progress("checking-cache", kCacheProgress);
    // Held until check_cache returns, so the inventory, the key comparison and the storing of the
    // result happen under one hold of the lock. Taking it earlier would keep other users of the
    // lock waiting through all the root scans.
    auto exclusive = LUMIVORA_TRY(state_->cache_maintenance.write());
    return check_cache(refreshed);
  }

 private:
  bool cancel_requested() const { return flag_->load(); }
  std::unexpected<models::Failure> cancelled() {
    progress("cancelled", 0);
    return fail(models::FailureKind::Cancelled, kScanCancelled);
  }
  void progress(const std::string& phase, double value, const std::optional<std::string>& root = std::nullopt) {
    emit_audit_progress(host_, generation_, phase, value, root);
  }

  // Phase 1, without the cache lock: rescans present roots, marks absent ones.
  models::Outcome<std::set<std::string>> refresh_roots() {
    auto roots = LUMIVORA_TRY(catalog::list_library_root_access(*catalog_));
    progress("refreshing-roots", 0);
    std::set<std::string> refreshed;
    const double n = static_cast<double>(std::max<std::size_t>(roots.size(), 1));
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const auto& root = roots[i];
      if (cancel_requested()) return cancelled();
      progress("refreshing-roots", static_cast<double>(i) / n * kRootsShare, root_folder_name(root.path));
      hold_at_test_gate(flag_);
      if (cancel_requested()) return cancelled();
      // A scanned root joins the refreshed set and a cancelled scan ends the audit. A scan that
      // fails in another way is logged and then treated like a missing folder, so one bad root
      // does not stop the rest.
      if (catalog::is_directory(root.path)) {
        auto scanned = scan_root_for_audit(host_, state_, root.id, flag_);
        if (scanned) {
          refreshed.insert(root.id);
          continue;
        }
        if (scanned.error().is(models::FailureKind::Cancelled)) return cancelled();
        report_root_scan_failure(root.id, scanned.error().message());
      }
      // Such a root stays out of the refreshed set, so the query for missing photos is given only
      // roots whose scan succeeded in this audit.
      LUMIVORA_TRY(catalog::set_library_root_availability(*catalog_, root.id, false));
    }
    return refreshed;
  }

  // Phase 2, under the cache lock held for writing by the caller.
  ScanAnswer check_cache(const std::set<std::string>& refreshed) {
    // Waiting for the cache lock can take a while; this catches a cancel that came in meanwhile,
    // before the cache is walked.
    if (cancel_requested()) return cancelled();
    // Files are listed before references. A file made after the walk is not in the inventory and
    // cannot become a candidate, and a reference added between the walk and the queries still
    // protects its file.
    auto inventory = LUMIVORA_TRY(walk_cache_usage(*catalog_));
    auto referenced = LUMIVORA_TRY(catalog::list_referenced_cache_keys(*catalog_));
    auto session_keys = LUMIVORA_TRY(collect_session_cache_keys(*state_));
    // Files that open edit sessions use count as referenced even when the catalog does not list
    // them; without this they would be offered for removal.
    referenced.merge(session_keys);
    auto missing = LUMIVORA_TRY(catalog::catalog_abandoned_candidates(*catalog_, refreshed));

    StoredAudit audit{platform::new_uuid(), generation_, {}};
    AbandonedDataScanResult result;
    // The result takes its copy and the total its bytes before the record is moved into the audit;
    // after the move the record's texts can no longer be relied on.
    auto keep = [&](CandidateRecord record) {
      result.candidates.push_back(record.candidate);
      result.reclaimable_bytes = saturating_add(result.reclaimable_bytes, record.candidate.bytes);
      audit.candidates.emplace(record.candidate.id, std::move(record));
    };
    for (const auto& row : missing) {
      if (cancel_requested()) return cancelled();
      keep(missing_photo_record(row, inventory));
    }
    for (const auto& [key, entry] : inventory) {
      if (cancel_requested()) return cancelled();
      if (!referenced.contains(key)) keep(cache_file_record(key, entry));
    }
    std::stable_sort(result.candidates.begin(), result.candidates.end(), candidate_order);
    // Read after the roots phase, so the list reflects the availability which that phase has just
    // written.
    auto offline = LUMIVORA_TRY(offline_roots(*catalog_));
    result.offline_roots = std::move(offline);

    const std::int64_t now = catalog::now_ms();
    result.audit_id = audit.audit_id;
    result.generation = generation_;
    result.scanned_at = format_storage_time(now);
    // The steps that can fail come before the store is touched: if the time cannot be recorded or
    // the lock cannot be had, the call fails and no audit is stored.
    LUMIVORA_TRY(catalog::record_storage_audit_time(*catalog_, now));
    auto store = LUMIVORA_TRY(state_->unused_data_results.lock());
    store->clear();
    (*store)[audit.audit_id] = std::move(audit);
    progress("completed", 1);
    return result;
  }

  const app_state::TaskHost& host_;
  std::shared_ptr<app_state::NativeState> state_;
  std::string generation_;
  app_state::CancelFlag flag_;
  std::shared_ptr<catalog::Catalog> catalog_;
};

Outcome<void> check_generation(const std::string& generation) {
  if (!platform::is_uuid(generation)) return fail("Storage scan generation must be a UUID");
  return {};
}

}  // namespace

ScanAnswer scan_abandoned_data(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                               const std::string& generation) {
  LUMIVORA_TRY(check_generation(generation));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Registration comes before the stored audit is cleared, so a call refused here, or for a
  // malformed generation above, leaves the earlier result in place.
  LUMIVORA_TRY(register_audit(*state, generation, flag));
  // Made only after registration succeeded. Otherwise a refused second call with the same
  // generation would erase the running audit's entry on its way out.
  RunningAudit running(*state, generation);
  // The previous audit expires the moment a new one starts.
  LUMIVORA_TRY(clear_stored_audits(*state));
  return Audit(host, state, generation, flag).run();
}

Outcome<bool> cancel_abandoned_scan(app_state::NativeState& state, const std::string& generation) {
  LUMIVORA_TRY(check_generation(generation));
  auto registry = LUMIVORA_TRY(state.unused_data_scans.lock());
  auto found = registry->find(generation);
  if (found == registry->end()) return false;
  // exchange gives the old value: the first request finds false and returns true, a repeated one
  // finds true and returns false.
  return !found->second->exchange(true);
}

void emit_audit_progress(const app_state::TaskHost& host, const std::string& generation, const std::string& phase,
                         double progress, const std::optional<std::string>& root_name) {
  json::Value payload = json::Value::object();
  payload["generation"] = generation;
  payload["phase"] = phase;
  payload["progress"] = std::clamp(progress, 0.0, 1.0);
  if (root_name) payload["rootName"] = *root_name;
  if (host.emit) (void)host.emit(kAuditProgressEvent, json::write_json(payload));
}

Outcome<std::set<std::string>> collect_session_cache_keys(app_state::NativeState& state) {
  auto sessions = LUMIVORA_TRY(state.edit_sessions.lock());
  std::set<std::string> keys;
  for (const auto& [id, session] : *sessions) keys.insert(session.cache_keys.begin(), session.cache_keys.end());
  return keys;
}

// Repeated keys count once: keys a, a, b with files of 10 and 5 bytes give 15, not 25. A key
// without a file in the inventory adds nothing.
std::uint64_t sum_candidate_cache_bytes(const std::vector<std::string>& keys, const CacheInventory& inventory) {
  std::set<std::string> distinct(keys.begin(), keys.end());
  std::uint64_t total = 0;
  for (const auto& key : distinct)
    if (auto found = inventory.find(key); found != inventory.end()) total = saturating_add(total, found->second.size);
  return total;
}

// An unknown id is a success that holds nothing; failure is left for the lock. The copy lets the
// caller go on working after the lock is released, even if a new audit clears the store.
Outcome<std::optional<StoredAudit>> find_stored_audit(app_state::NativeState& state, const std::string& audit_id) {
  auto store = LUMIVORA_TRY(state.unused_data_results.lock());
  auto found = store->find(audit_id);
  if (found == store->end()) return std::optional<StoredAudit>();
  const auto* audit = found->second.get();
  if (!audit || audit->audit_id != audit_id) return std::optional<StoredAudit>();
  return std::optional<StoredAudit>(*audit);
}

}  // namespace lumivora::library
