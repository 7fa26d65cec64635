#pragma once
// Which files `video_open` may open by path: those the user handed the
// program (chosen in its open dialog, dropped on its window, named at launch
// or by a second launch) and those inside a library folder. A path that only
// came from the page opens nothing else.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/native_state.h"
#include "models/failure.h"

namespace lumivora::video_sessions {

inline constexpr std::string_view kVideoNotHandedOver =
    "Choose this video with Open 360\u00B0 Video\u2026 or drop it on the window.";
// The most recent files handed over that are remembered.
inline constexpr std::size_t kMaxHandedFiles = 256;

// Remembers the files (absolute paths) the user handed over.
void remember_handed_files(app_state::NativeState& state, const std::vector<std::string>& paths);

// Refuses an existing video file that was neither handed over nor lies in a
// library folder. Paths that opening refuses anyway (relative, not a video,
// missing) pass, so they keep their own message.
Outcome<void> check_video_openable(app_state::NativeState& state, const std::string& path);

}  // namespace lumivora::video_sessions
