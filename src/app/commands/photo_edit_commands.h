#pragma once
// The editor's commands: opening and ending sessions, previews, Auto, commit
// and the edited export with their cancels.
#include <optional>
#include <string>

#include "commands/command_frame.h"
#include "photo_edit/edit_session.h"
#include "models/edit_requests.h"

namespace lumivora::shell {
class Dialogs;
}

namespace lumivora::commands {

Answer<photo_edit::PhotoEditSessionState> photo_edit_begin(const app_state::TaskHost& host, const StatePtr& state,
                                                           const std::string& photo_id);
// A full-size preview renders in the full-preview lane, a smaller one on the
// calling lane; either answers `answer_to`.
void photo_edit_request_preview(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                                const models::PhotoEditPreviewRequest& request,
                                const AnswerTo<models::PhotoEditPreviewAsset>& answer_to);
Outcome<void> photo_edit_cancel_preview(const StatePtr& state, const std::string& session_id,
                                        const std::string& generation);
// Runs in the auto lane, whose end answers `answer_to`.
void photo_edit_apply_auto(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                           const models::PhotoEditAutoRequest& request,
                           const AnswerTo<photo_edit::PhotoEditSessionState>& answer_to);
Outcome<void> photo_edit_cancel(const StatePtr& state, const std::string& session_id);

}  // namespace lumivora::commands
