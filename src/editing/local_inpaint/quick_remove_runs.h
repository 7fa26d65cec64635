#pragma once
// Run control of Quick Remove: one run per edit session, registered so that
// a cancel can reach it, announced with "photo:edit-progress" events (one
// when admitted, the pipeline's stage events, one final event), its pipeline
// on the blocking pool, and the outputs of a run cancelled after its work
// was done thrown away again.
#include <functional>
#include <memory>
#include <string>

#include "app_state/native_state.h"
#include "app_state/task_host.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "models/edit_requests.h"
#include "models/failure.h"

namespace lumivora::local_inpaint {

// Runs a job on the blocking pool and waits; a job that ends without
// returning answers the runtime's description of that end.
using BlockingRunner = std::function<Outcome<void>(std::function<void()> job)>;

struct QuickRemoveHost {
  app_state::EmitEvent emit;
  BlockingRunner run_blocking;
};

inline constexpr std::string_view kQuickRemoveAlreadyRunning = "Quick Remove is already running for this edit session";

// The body of photo_edit_quick_remove.
Outcome<local_inpaint::PhotoQuickRemoveResult> run_quick_remove_request(
    const QuickRemoveHost& host, const std::shared_ptr<app_state::NativeState>& state, const std::string& session_id,
    const models::PhotoQuickRemoveRequest& request);

// The body of photo_edit_cancel_quick_remove: true when the session's running
// run has this generation (its cancel flag is then set).
Outcome<bool> cancel_quick_remove(app_state::NativeState& state, const std::string& session_id,
                                  const std::string& generation);

// Takes back a finished run's two staged assets and its preview.
void discard_quick_remove_outputs(app_state::NativeState& state, const std::string& session_id,
                                  const local_inpaint::PhotoQuickRemoveResult& result);

}  // namespace lumivora::local_inpaint
