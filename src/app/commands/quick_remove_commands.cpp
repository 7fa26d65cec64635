#include "commands/quick_remove_commands.h"

#include "local_inpaint/quick_remove_runs.h"
#include "local_inpaint/quick_remove_pipeline.h"

namespace lumivora::commands {
namespace {

// The host's events and its blocking pool, as the run control takes them.
local_inpaint::QuickRemoveHost quick_remove_host(const app_state::TaskHost& host) {
  return {host.emit, [host](std::function<void()> job) { return run_blocking_job(host, std::move(job)); }};
}

}  // namespace

Answer photo_edit_quick_remove(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                               const models::PhotoQuickRemoveRequest& request) {
  auto result = local_inpaint::run_quick_remove_request(quick_remove_host(host), state, session_id, request);
  if (!result) return std::unexpected(result.error());
  return json::write_json(*result);
}

Answer photo_edit_cancel_quick_remove(const StatePtr& state, const std::string& session_id,
                                      const std::string& generation) {
  auto cancelled = local_inpaint::cancel_quick_remove(*state, session_id, generation);
  if (!cancelled) return std::unexpected(cancelled.error());
  return std::string(*cancelled ? "true" : "false");
}

}  // namespace lumivora::commands
