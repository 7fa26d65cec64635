#pragma once
// Commands that only read the catalog: no permit, so they answer during an
// update too.
#include "commands/command_frame.h"

namespace lumivora::commands {

Answer cache_stats(const StatePtr& state);
Answer settings_get(const StatePtr& state);
Answer transfer_list(const StatePtr& state);

}  // namespace lumivora::commands
