#pragma once
// Poster frames of library videos: the page draws a frame, and the picture it
// sends becomes the video's thumbnail as it is.
#include <string>

#include "commands/command_frame.h"

namespace lumivora::commands {

inline constexpr std::size_t kMaxPosterBytes = 4194304;
inline constexpr std::uint32_t kMaxPosterEdge = 2048;

// Checks and stores the poster; answers the thumbnail URL as a JSON string.
Answer<std::string> library_video_thumbnail_save(const app_state::TaskHost& host, const StatePtr& state,
                                                 const std::string& photo_id, const std::string& fingerprint,
                                                 const std::string& jpeg_base64);

}  // namespace lumivora::commands
