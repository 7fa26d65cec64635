/*
 * Declares the commands that manage the folders photos are read from; the two that take the app
 * show a folder picker first and answer null when it is cancelled.
 */
#pragma once
// The library folder commands: list, add, locate, rescan and remove.
#include <string>

#include "commands/command_frame.h"
#include "models/photo_records.h"

namespace lumivora::commands {

Answer<std::vector<models::LibraryRoot>> library_list_roots(const StatePtr& state);
Answer<std::optional<models::LibraryRoot>> library_add_root(shell::App& app, const StatePtr& state);
Answer<std::optional<models::LibraryRoot>> library_locate_root(shell::App& app, const StatePtr& state,
                                                               const std::string& root_id);
// Success means the root was found and its scan was started.
Outcome<void> library_scan_root(const app_state::TaskHost& host, const StatePtr& state, const std::string& root_id);
Outcome<void> library_remove_root(const app_state::TaskHost& host, const StatePtr& state, const std::string& root_id);

}  // namespace lumivora::commands
