#pragma once
// Closing edit sessions: what every path that ends a session shares.
#include <expected>
#include <string>

#include "app_state/native_state.h"

namespace lumivora::photo_edit {

inline constexpr std::string_view kSessionExpired = "The edit session has expired";
inline constexpr std::string_view kSessionIdNotUuid = "Edit session ID must be a UUID";

// Stops the session's running edited export, removes the session, drops its
// spatial-base lock and deletes its uncommitted edit assets.
std::expected<void, std::string> cancel_edit_session(app_state::NativeState& state, const std::string& session_id);

}  // namespace lumivora::photo_edit
