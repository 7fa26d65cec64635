#pragma once
// The files saved for the user since start, which are the only ones the page
// may ask to see in the file manager, and the file manager itself.
#include <expected>
#include <string>
#include <vector>

#include "commands/command_frame.h"

namespace lumivora::shell {
class Opener;
}

namespace lumivora::commands {

inline constexpr std::size_t kMaxSavedFiles = 64;

void remember_saved_file(const std::string& path);
bool is_saved_file(const std::string& path);
// Sets only the file's modification time to now.
Outcome<void> touch_file_modified_now(const std::string& path);
Outcome<void> reveal_in_file_manager(shell::Opener& opener, const std::string& path);

Outcome<void> snapshot_reveal(shell::Opener& opener, const std::string& path);
Outcome<void> app_reveal_file(shell::Opener& opener, const StatePtr& state, const std::string& photo_id);

}  // namespace lumivora::commands
