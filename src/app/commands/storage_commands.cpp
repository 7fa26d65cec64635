/*
 * Runs the storage panel's library work away from the calling thread and wraps the JSON the
 * library builds as typed answers. The scan and the clean-up share one progress event, tagged with
 * the scan's generation, and their closing events sent from here go out before the answer is
 * returned. Usage, scan and clean-up hold a work permit throughout, while the cancel takes none.
 */
#include "commands/storage_commands.h"

#include "library/library_scan.h"
#include "library/storage_audit.h"
#include "library/storage_usage.h"
#include "library/unused_data_cleanup.h"
#include "library/storage_records.h"
#include "models/export_records.h"
#include "platform/try.h"

namespace lumivora::commands {
namespace {

using library::AbandonedDataCleanupResult;
using library::AbandonedDataScanResult;
using library::StorageUsage;

// The closing event of a scan or clean-up: `error` null unless it failed.
void emit_closing_progress(const app_state::TaskHost& host, const std::string& generation, const char* phase,
                           double progress, const std::optional<std::string>& error) {
  json::Value payload = json::Value::object();
  payload["error"] = error ? json::Value(*error) : json::Value(nullptr);
  payload["generation"] = generation;
  payload["phase"] = phase;
  payload["progress"] = progress;
  emit_event(host, library::kAuditProgressEvent, payload);
}

// Opens a clean-up at progress 0. This payload has no "error" key, unlike the closing event, where
// the key is present even when null.
void emit_cleaning(const app_state::TaskHost& host, const std::string& generation) {
  json::Value payload = json::Value::object();
  payload["generation"] = generation;
  payload["phase"] = "cleaning";
  payload["progress"] = 0.0;
  emit_event(host, library::kAuditProgressEvent, payload);
}

}  // namespace

Answer<StorageUsageText> storage_usage(const app_state::TaskHost& host, const StatePtr& state) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto usage = run_blocking<StorageUsage>(host, [&] { return library::storage_usage_report(*state); });
  if (!usage) return std::unexpected(std::move(usage).error());
  return json::Written<StorageUsageText>(library::storage_usage_to_json(*usage));
}

Answer<AbandonedDataAuditText> storage_scan_abandoned(const app_state::TaskHost& host, const StatePtr& state,
                                                      const models::AbandonedDataScanRequest& request) {
  const std::string generation = request.generation;
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto scanned = run_long<AbandonedDataScanResult, models::Failure>(
      host, "storage-audit", [&] { return library::scan_abandoned_data(host, state, generation); });
  // A successful scan returns without a closing event from here; only the cancelled and failed
  // endings are sent below.
  if (scanned) return json::Written<AbandonedDataAuditText>(library::abandoned_scan_result_to_json(*scanned));
  // Cancelling is not reported as an error: the event has the phase "cancelled" and a null error,
  // though the command itself still answers with the failure.
  if (scanned.error().is(models::FailureKind::Cancelled))
    emit_closing_progress(host, generation, "cancelled", 0.0, std::nullopt);
  else emit_closing_progress(host, generation, "failed", 0.0, scanned.error().message());
  return std::unexpected(std::move(scanned).error());
}

Answer<bool> storage_cancel_abandoned_scan(const StatePtr& state, const std::string& generation) {
  // Runs directly in the caller, without a permit or a hop to another thread, so it does not queue
  // behind the scan it is meant to stop.
  auto cancelled = LUMIVORA_TRY(library::cancel_abandoned_scan(*state, generation));
  return json_answer(cancelled);
}

Answer<AbandonedDataCleanupText> storage_cleanup_abandoned(const app_state::TaskHost& host, const StatePtr& state,
                                                           const models::AbandonedDataCleanupInput& input) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // Looked up before the clean-up because its events need the generation of the scan that found
  // the candidates. When no audit is stored under the id, the clean-up still runs and decides the
  // outcome itself, but no events are sent.
  auto audit = LUMIVORA_TRY(library::find_stored_audit(*state, input.audit_id));
  std::optional<std::string> generation;
  if (audit) generation = audit->generation;
  if (generation) emit_cleaning(host, *generation);
  auto cleaned =
      run_blocking<AbandonedDataCleanupResult>(host, [&] { return library::cleanup_abandoned_data(*state, input); });
  if (generation) {
    // A clean-up with a known generation sends "cleaning" at 0, then either "completed" at 1 or
    // "failed" at 0 with the message. The message is read here, before the error is moved out
    // below.
    if (cleaned) emit_closing_progress(host, *generation, "completed", 1.0, std::nullopt);
    else emit_closing_progress(host, *generation, "failed", 0.0, cleaned.error().message());
  }
  if (!cleaned) return std::unexpected(std::move(cleaned).error());
  return json::Written<AbandonedDataCleanupText>(library::abandoned_cleanup_result_to_json(*cleaned));
}

}  // namespace lumivora::commands
