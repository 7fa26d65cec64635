#pragma once
// Changing the application settings, and what this installation can do.
#include "commands/command_frame.h"
#include "models/transfer_settings.h"

namespace lumivora::commands {

Answer settings_update(const StatePtr& state, const models::AppSettingsPatch& patch);
// Which of the features the record names this build has: the command table
// tells, so an entry turns on when its commands get their bodies.
struct BuiltFeatures {
  bool photo_editing = false;
  bool quick_remove = false;
};

// A feature not built reads as the page's own placeholder ("Unavailable").
Answer app_capabilities(const BuiltFeatures& built);

}  // namespace lumivora::commands
