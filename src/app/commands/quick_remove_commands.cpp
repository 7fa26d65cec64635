#include "commands/quick_remove_commands.h"

#include "local_inpaint/quick_remove_runs.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "platform/try.h"

namespace lumivora::commands {
namespace {

// The host's events, and the removal lane for the pipeline: the run is
// registered first, so a cancel reaches it while it waits for its turn, and the
// wait leaves the calling lane's place to short work.
local_inpaint::QuickRemoveHost quick_remove_host(const app_state::TaskHost& host) {
  return {host.emit, [host](std::function<void()> job) { return run_long_job(host, kRemovalLane, std::move(job)); }};
}

}  // namespace

Answer<local_inpaint::PhotoQuickRemoveResult> photo_edit_quick_remove(const app_state::TaskHost& host,
                                                                      const StatePtr& state,
                                                                      const std::string& session_id,
                                                                      const models::PhotoQuickRemoveRequest& request) {
  auto result =
      LUMIVORA_TRY(local_inpaint::run_quick_remove_request(quick_remove_host(host), state, session_id, request));
  return json_answer(result);
}

Answer<bool> photo_edit_cancel_quick_remove(const StatePtr& state, const std::string& session_id,
                                            const std::string& generation) {
  auto cancelled = LUMIVORA_TRY(local_inpaint::cancel_quick_remove(*state, session_id, generation));
  return json_answer(cancelled);
}

}  // namespace lumivora::commands
