#pragma once
// photo_edit_apply_auto: a new Auto analysis (or the session's recipe) turned
// into the session's draft, shown through a 2048-pixel preview, with the
// filmstrips restarted under the front end's generation.
#include <expected>
#include <memory>
#include <string>

#include "app_state/native_state.h"
#include "app_state/task_host.h"
#include "models/failure.h"
#include "photo_edit/edit_session.h"
#include "models/edit_requests.h"

namespace lumivora::photo_edit {

// The caller holds a work permit.
Outcome<photo_edit::PhotoEditSessionState> run_apply_auto(const app_state::TaskHost& host,
                                                          const std::shared_ptr<app_state::NativeState>& state,
                                                          const std::string& session_id,
                                                          const models::PhotoEditAutoRequest& request);

}  // namespace lumivora::photo_edit
