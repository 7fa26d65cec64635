#pragma once
// Scanning library roots: one background task per root, requests during a
// pass collapse into one more pass; the walk never follows links and marks
// rows missing only after a complete pass.
#include <expected>
#include <memory>
#include <string>

#include "app_state/native_state.h"
#include "app_state/task_host.h"
#include "models/failure.h"

namespace lumivora::library {

inline constexpr const char* kScanCancelled = "Storage scan cancelled";
inline constexpr const char* kScanStoppedForUpdate = "Library scan stopped for app update";

// A pass's answer: an interruption is of kind Cancelled (kScanCancelled) or
// StoppedForUpdate (kScanStoppedForUpdate).
using ScanStatus = models::Outcome<void>;

// Starts the root's background scan, or queues one more pass after the
// running one. Never fails visibly.
void spawn_root_scan(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                     const std::string& root_id);

// The background task's loop; holds `permit` until it ends.
void run_root_scan_task(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                        const std::string& root_id, app_state::WorkGate::ReadPermit permit);

// One synchronous pass over the root.
ScanStatus scan_library_root(const app_state::TaskHost& host, app_state::NativeState& state, const std::string& root_id,
                             const app_state::CancelFlag& cancel);

ScanStatus check_scan_interrupted(const app_state::CancelFlag& cancel, bool update_pending);

// The storage audit's scan: waits for a running background scan of the root,
// then scans itself under the audit's cancel flag. Every interruption
// answers kScanCancelled, of kind Cancelled.
ScanStatus scan_root_for_audit(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                               const std::string& root_id, const app_state::CancelFlag& cancel);

bool update_pending(const app_state::NativeState& state);

// A name written by some systems beside real files ("._" + name).
bool is_appledouble_name(std::string_view name);

}  // namespace lumivora::library
