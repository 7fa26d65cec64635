/*
 * Carries one removal request from admission to its final event, and lets a second call stop it
 * midway. run_quick_remove_request enters a cancel flag in the state's table of runs, hands the
 * pipeline to the host's blocking runner and relays its stage reports as events.
 * cancel_quick_remove finds the same flag through the table and sets it, leaving the run to notice
 * and clean up. The entry must exist before the pipeline starts and go away however it ends, or
 * the session would stay refused as busy.
 */
#include "local_inpaint/quick_remove_runs.h"

#include <chrono>
#include <optional>

#include "json/json.h"
#include "local_inpaint/quick_remove_error.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/quick_remove_preview.h"

namespace lumivora::local_inpaint {
namespace {

using Clock = std::chrono::steady_clock;
using Result = Outcome<local_inpaint::PhotoQuickRemoveResult>;

using models::fail;

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The run's identity in every event it sends.
struct RunEvents {
  // Held by reference, so a RunEvents must not outlive the host it was built from.
  const app_state::EmitEvent& emit;
  std::string photo_id, session_id, generation;

  void send(std::string_view stage, double progress, std::uint64_t elapsed_ms,
            const std::optional<std::string>& error = std::nullopt) const {
    json::Value payload = json::Value::object();
    payload["photoId"] = photo_id;
    payload["sessionId"] = session_id;
    payload["phase"] = "quick-remove";
    payload["stage"] = stage;
    payload["progress"] = progress;
    payload["elapsedMs"] = elapsed_ms;
    payload["generation"] = generation;
    if (error) payload["error"] = *error;
    if (emit) (void)emit("photo:edit-progress", json::write_json(payload));
  }
};

Outcome<std::string> open_session_photo(app_state::NativeState& state, const std::string& session_id) {
  auto table = LUMIVORA_TRY(state.edit_sessions.lock());
  const auto found = table->find(session_id);
  if (found == table->end()) return fail(FailureKind::SessionExpired, photo_edit::kSessionExpired);
  return found->second.photo_id;
}

Outcome<void> register_run(app_state::NativeState& state, const std::string& session_id, const std::string& generation,
                           const app_state::CancelFlag& cancel) {
  // Lookup and insert share one lock, so two requests for one session cannot both find it free.
  auto runs = LUMIVORA_TRY(state.quick_remove_runs.lock());
  if (runs->contains(session_id)) return fail(kQuickRemoveAlreadyRunning);
  runs->emplace(session_id, app_state::QuickRemoveRun{generation, cancel});
  return {};
}

// Only this run's own entry goes: the same generation and the same flag object.
void unregister_run(app_state::NativeState& state, const std::string& session_id, const std::string& generation,
                    const app_state::CancelFlag& cancel) {
  auto runs = state.quick_remove_runs.lock();
  if (!runs) return;
  const auto found = (*runs)->find(session_id);
  // The flags compare by address, so a later run that reuses the generation text keeps its entry.
  if (found != (*runs)->end() && found->second.generation == generation && found->second.cancel == cancel)
    (*runs)->erase(found);
}

}  // namespace

Outcome<local_inpaint::PhotoQuickRemoveResult> run_quick_remove_request(
    const QuickRemoveHost& host, const std::shared_ptr<app_state::NativeState>& state, const std::string& session_id,
    const models::PhotoQuickRemoveRequest& request) {
  // Kept in a named variable so that the permit lasts until the run has been unregistered and
  // announced.
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  const Clock::time_point started = Clock::now();
  if (!platform::is_uuid(session_id)) return fail(photo_edit::kSessionIdNotUuid);
  if (!platform::is_uuid(request.generation)) return fail("Quick Remove generation must be a UUID");
  auto photo_id = LUMIVORA_TRY(open_session_photo(*state, session_id));
  const app_state::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // From here on nothing may return early, because unregister_run below has to be reached.
  // Failures up to this point send no event.
  LUMIVORA_TRY(register_run(*state, session_id, request.generation, cancel));

  const RunEvents events{host.emit, photo_id, session_id, request.generation};
  events.send("validation", 0, 0);
  std::optional<Result> outcome;
  // The captures by reference hold because the runner waits for the job. The job returns nothing,
  // so it leaves its result in outcome, which is read only if the runner reports a normal end.
  auto joined = host.run_blocking([&] {
    outcome = quick_remove_run(
        *state, session_id, request, cancel,
        [&](std::string_view stage, double fraction, std::uint64_t elapsed) { events.send(stage, fraction, elapsed); });
  });
  Result result = !joined ? Result(std::unexpected(std::move(joined).error())) : std::move(*outcome);
  // A cancel can land after the pipeline last looked at the flag. The finished result is then
  // withdrawn and reported as cancelled.
  if (result && cancel->load()) {
    discard_quick_remove_outputs(*state, session_id, *result);
    result = quick_remove_failure(QuickRemoveError::of(QuickRemoveErrorKind::Cancelled));
  }
  // Unregistering comes before the final event, so a listener that starts the next run on that
  // event is not told one is still running.
  unregister_run(*state, session_id, request.generation, cancel);
  if (result) events.send("completed", 1, ms_since(started));
  else events.send(cancel->load() ? "cancelled" : "error", 0, ms_since(started), result.error().message());
  return result;
}

Outcome<bool> cancel_quick_remove(app_state::NativeState& state, const std::string& session_id,
                                  const std::string& generation) {
  if (!platform::is_uuid(session_id)) return fail(photo_edit::kSessionIdNotUuid);
  if (!platform::is_uuid(generation)) return fail("Quick Remove generation must be a UUID");
  LUMIVORA_TRY(open_session_photo(state, session_id));
  auto runs = LUMIVORA_TRY(state.quick_remove_runs.lock());
  const auto found = runs->find(session_id);
  // A late cancel carrying an earlier run's generation gets false and leaves the current run
  // alone.
  if (found == runs->end() || found->second.generation != generation) return false;
  found->second.cancel->store(true);
  return true;
}

void discard_quick_remove_outputs(app_state::NativeState& state, const std::string& session_id,
                                  const local_inpaint::PhotoQuickRemoveResult& result) {
  std::vector<std::string> ids;
  ids.reserve(result.assets.size());
  for (const models::PhotoEditAsset& asset : result.assets) ids.push_back(asset.id);
  (void)discard_quick_remove_staged_assets(state, session_id, ids);
  photo_edit::clear_quick_remove_preview(state, session_id, result.preview.generation);
}

}  // namespace lumivora::local_inpaint
