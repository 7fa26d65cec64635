#include "commands/photo_edit_commands.h"

#include "photo_edit/edit_session.h"
#include "photo_edit/auto_task.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/session_opening.h"

namespace lumivora::commands {
Answer photo_edit_begin(const app_state::TaskHost& host, const StatePtr& state, const std::string& photo_id) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  auto opened = run_blocking<photo_edit::PhotoEditSessionState>(
      host, [&] { return photo_edit::begin_edit_session(host, state, photo_id); });
  if (!opened) return std::unexpected(opened.error());
  return json::write_json(*opened);
}

Answer photo_edit_request_preview(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                                  const models::PhotoEditPreviewRequest& request) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  auto asset = run_blocking<models::PhotoEditPreviewAsset>(
      host, [&] { return photo_edit::run_preview_request(host, state, session_id, request); });
  if (!asset) return std::unexpected(asset.error());
  return json_answer(*asset);
}

Answer photo_edit_cancel_preview(const StatePtr& state, const std::string& session_id, const std::string& generation) {
  if (auto cancelled = photo_edit::cancel_preview(*state, session_id, generation); !cancelled)
    return std::unexpected(cancelled.error());
  return null_answer();
}

Answer photo_edit_apply_auto(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                             const models::PhotoEditAutoRequest& request) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  auto result = run_blocking<photo_edit::PhotoEditSessionState>(
      host, [&] { return photo_edit::run_apply_auto(host, state, session_id, request); });
  if (!result) return std::unexpected(result.error());
  return json::write_json(*result);
}

KindedAnswer photo_edit_cancel(const StatePtr& state, const std::string& session_id) {
  if (auto cancelled = photo_edit::cancel_edit_session(*state, session_id); !cancelled)
    return std::unexpected(cancelled.error());
  return null_answer();
}

}  // namespace lumivora::commands
