#pragma once
// The editor's commands: opening and ending sessions, previews, Auto, commit
// and the edited export with their cancels.
#include <optional>
#include <string>

#include "commands/command_frame.h"
#include "models/edit_requests.h"

namespace lumivora::shell {
class Dialogs;
}

namespace lumivora::commands {

Answer photo_edit_begin(const app_state::TaskHost& host, const StatePtr& state, const std::string& photo_id);
Answer photo_edit_request_preview(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                                  const models::PhotoEditPreviewRequest& request);
Answer photo_edit_cancel_preview(const StatePtr& state, const std::string& session_id, const std::string& generation);
Answer photo_edit_apply_auto(const app_state::TaskHost& host, const StatePtr& state, const std::string& session_id,
                             const models::PhotoEditAutoRequest& request);
KindedAnswer photo_edit_cancel(const StatePtr& state, const std::string& session_id);

}  // namespace lumivora::commands
