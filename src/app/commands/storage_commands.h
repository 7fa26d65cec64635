#pragma once
// The storage panel's commands: device storage figures, the unused-data scan,
// its cancel and the clean-up of chosen candidates.
#include <string>

#include "commands/command_frame.h"
#include "models/export_records.h"

namespace lumivora::commands {

Answer storage_usage(const app_state::TaskHost& host, const StatePtr& state);
Answer storage_scan_abandoned(const app_state::TaskHost& host, const StatePtr& state,
                              const models::AbandonedDataScanRequest& request);
// Synchronous; answers true when this call stopped the running scan of `generation`.
Answer storage_cancel_abandoned_scan(const StatePtr& state, const std::string& generation);
Answer storage_cleanup_abandoned(const app_state::TaskHost& host, const StatePtr& state,
                                 const models::AbandonedDataCleanupInput& input);

}  // namespace lumivora::commands
