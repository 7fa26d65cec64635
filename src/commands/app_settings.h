#pragma once
// Changing the application settings, and what this installation can do.
#include "commands/command_frame.h"

namespace lumivora::commands {

Answer settings_update(const StatePtr& state, const json::Value& patch);
Answer app_capabilities();

}  // namespace lumivora::commands
