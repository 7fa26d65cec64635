#pragma once
// Changing the application settings, and what this installation can do.
#include "commands/command_frame.h"
#include "models/transfer_settings.h"

namespace lumivora::commands {

Answer settings_update(const StatePtr& state, const models::AppSettingsPatch& patch);
Answer app_capabilities();

}  // namespace lumivora::commands
