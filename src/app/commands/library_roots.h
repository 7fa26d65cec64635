#pragma once
// The library folder commands: list, add, locate, rescan and remove.
#include <string>

#include "commands/command_frame.h"

namespace lumivora::commands {

Answer library_list_roots(const StatePtr& state);
Answer library_add_root(shell::App& app, const StatePtr& state);
Answer library_locate_root(shell::App& app, const StatePtr& state, const std::string& root_id);
Answer library_scan_root(const app_state::TaskHost& host, const StatePtr& state, const std::string& root_id);
Answer library_remove_root(const app_state::TaskHost& host, const StatePtr& state, const std::string& root_id);

}  // namespace lumivora::commands
