#pragma once
// Opening videos for the viewer: the open dialog, a file by its path, a
// library item by its id, and closing a session.
#include <string>
#include <string_view>

#include "commands/command_frame.h"
#include "video_sessions/video_sessions.h"
#include "shell/dialogs.h"

namespace lumivora::commands {

// The chosen path as a JSON string, or null when cancelled. Takes no permit.
Answer<std::optional<std::string>> video_choose(shell::Dialogs& dialogs, const StatePtr& state);
// A VideoSession whose URLs lie under `video_scheme_base` (the video scheme's
// base address with its port).
Answer<video_sessions::VideoSession> video_open(const app_state::TaskHost& host, const StatePtr& state,
                                                const std::string& path, std::string_view video_scheme_base);
Answer<video_sessions::VideoSession> library_video_open(const app_state::TaskHost& host, const StatePtr& state,
                                                        const std::string& photo_id,
                                                        std::string_view video_scheme_base);
// Null, also for an id that is not open.
Outcome<void> video_close(const StatePtr& state, const std::string& id);

}  // namespace lumivora::commands
