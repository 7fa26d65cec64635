/*
 * Passes the editor's session commands to the photo_edit functions and shapes what they return
 * into answers. Opening a session and rendering a small preview keep the caller waiting in
 * run_blocking, while full-size previews and Auto go to long lanes. A preview request returns
 * nothing itself, so each way out of it has to reach answer_to, failures included.
 */
#include "commands/photo_edit_commands.h"

#include <variant>

#include "photo_edit/edit_session.h"
#include "photo_edit/auto_task.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/session_opening.h"
#include "platform/try.h"

namespace lumivora::commands {
Answer<photo_edit::PhotoEditSessionState> photo_edit_begin(const app_state::TaskHost& host, const StatePtr& state,
                                                           const std::string& photo_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto opened = run_blocking<photo_edit::PhotoEditSessionState>(
      host, [&] { return photo_edit::begin_edit_session(host, state, photo_id); });
  return answer_of(opened);
}

void photo_edit_request_preview(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                                const models::PhotoEditPreviewRequest& request,
                                const AnswerTo<models::PhotoEditPreviewAsset>& answer_to) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return answer_to(std::unexpected(std::move(permit).error()));
  auto started = run_blocking<photo_edit::PreviewStart>(
      host, [&] { return photo_edit::start_preview_request(host, state, session_id, request); });
  if (!started) return answer_to(std::unexpected(std::move(started).error()));
  // Starting a request gives either a finished asset, answered at once, or a render job that still
  // has to run.
  if (auto* asset = std::get_if<models::PhotoEditPreviewAsset>(&*started)) return answer_to(json_answer(*asset));
  auto render = std::get<photo_edit::PreviewRender>(std::move(*started));
  if (!photo_edit::is_full_size_preview(request)) {
    auto rendered = run_blocking<models::PhotoEditPreviewAsset>(host, render);
    return answer_to(answer_of(rendered));
  }
  // The permit moves into the queued job and so lasts until the render is done, not just until
  // this function returns. The job never reads `held`; keeping it alive is its whole purpose.
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  answer_from_long_lane(
      host, kFullPreviewLane, [render = std::move(render), held = std::move(held)] { return answer_of(render()); },
      answer_to);
}

Outcome<void> photo_edit_cancel_preview(const StatePtr& state, const std::string& session_id,
                                        const std::string& generation) {
  // No work permit is taken for a cancel, unlike for the request it ends.
  LUMIVORA_TRY(photo_edit::cancel_preview(*state, session_id, generation));
  return {};
}

void photo_edit_apply_auto(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                           const models::PhotoEditAutoRequest& request,
                           const AnswerTo<photo_edit::PhotoEditSessionState>& answer_to) {
  answer_with_permit_from_long_lane(
      host, *state, kAutoLane,
      [host, state, session_id, request]() -> Answer<photo_edit::PhotoEditSessionState> {
        // The job works on captured copies, since the references passed to this command may be
        // gone when the lane gets to it.
        auto result = LUMIVORA_TRY(photo_edit::run_apply_auto(host, state, session_id, request));
        return json_answer(result);
      },
      answer_to);
}

Outcome<void> photo_edit_cancel(const StatePtr& state, const std::string& session_id) {
  LUMIVORA_TRY(photo_edit::cancel_edit_session(*state, session_id));
  return {};
}

}  // namespace lumivora::commands
