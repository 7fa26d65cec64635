#pragma once
// Slideshow music: the web view may not read the user's files, so the native
// side picks one in the open dialog and hands its bytes over once.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/command_frame.h"
#include "models/export_records.h"
#include "shell/dialogs.h"

namespace lumivora::commands {

inline constexpr std::uint64_t kMaxMusicBytes = 100ull * 1024 * 1024;

struct MusicFile {
  std::string content_type;
  std::uint64_t size_bytes = 0;
};

// A music extension (any letter case) naming a regular file of 1 byte to
// 100 MiB, links followed.
Outcome<MusicFile> validate_music_file(const std::string& path);

// Shows the open dialog and remembers the checked file as the only choice.
// None when the user cancelled; an earlier choice then stays readable.
Outcome<std::optional<models::SlideshowMusicChoice>> choose_slideshow_music(shell::Dialogs& dialogs,
                                                                            app_state::NativeState& state);

// Takes the choice away, then answers the file's bytes as they are now.
Outcome<std::string> read_slideshow_music(app_state::NativeState& state, const std::string& id);

// The commands: the choice as JSON (or null), and the bytes as the raw reply.
Answer<std::optional<models::SlideshowMusicChoice>> slideshow_choose_music(shell::Dialogs& dialogs,
                                                                           const StatePtr& state);
Outcome<std::string> slideshow_read_music(const app_state::TaskHost& host, const StatePtr& state,
                                          const std::string& id);

}  // namespace lumivora::commands
