#pragma once
// Commands that only read the catalog: no permit, so they answer during an
// update too.
#include "commands/command_frame.h"
#include "catalog/housekeeping.h"
#include "models/transfer_settings.h"

namespace lumivora::commands {

Answer<catalog::CacheStats> cache_stats(const StatePtr& state);
Answer<models::AppSettings> settings_get(const StatePtr& state);
Answer<std::vector<models::TransferRecord>> transfer_list(const StatePtr& state);

}  // namespace lumivora::commands
