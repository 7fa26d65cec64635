#pragma once
// The video scheme's request handler: byte ranges of open sessions' streams
// and lens tracks, and of the library's videos, readable from the page's
// script across origins.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "shell/http_types.h"
#include "video/lens_views.h"

namespace lumivora::video_sessions {

// Answers up to this length are read and held whole; longer ones are streamed,
// each piece as large as the client's connection takes at the time.
inline constexpr std::uint64_t kMaxHeldBody = 262'144;

// Runs a streamed answer's piece read away from the server's own threads;
// an empty runner reads at once.
using PieceRunner = std::function<void(std::function<void()>)>;

// One request (path "/<session id>/<n>" or "/library/<photo id>"); `origin`
// is the page's own origin, echoed in the cross-origin allow header. A GET
// without a range is answered 200 with the whole file, a range with 206 and
// all of it: media players that never ask for a range (or ask for one and
// read on) reach an index kept at the end. Keeps no state between requests.
shell::SchemeResponse serve_media_range(app_state::NativeState& state, const shell::SchemeRequest& request,
                                        const std::string& origin, PieceRunner run = {});

}  // namespace lumivora::video_sessions
