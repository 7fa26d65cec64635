#pragma once
// The storage panel's commands: device storage figures, the unused-data scan,
// its cancel and the clean-up of chosen candidates.
#include <string>

#include "commands/command_frame.h"
#include "models/export_records.h"

namespace lumivora::commands {

// Written member by member (library/storage_records.h), so known to the page by name.
using StorageUsageText = json::HandTyped<"StorageUsage">;
using AbandonedDataAuditText = json::HandTyped<"AbandonedDataAudit">;
using AbandonedDataCleanupText = json::HandTyped<"AbandonedDataCleanupResult">;

Answer<StorageUsageText> storage_usage(const app_state::TaskHost& host, const StatePtr& state);
Answer<AbandonedDataAuditText> storage_scan_abandoned(const app_state::TaskHost& host, const StatePtr& state,
                                                      const models::AbandonedDataScanRequest& request);
// Synchronous; answers true when this call stopped the running scan of `generation`.
Answer<bool> storage_cancel_abandoned_scan(const StatePtr& state, const std::string& generation);
Answer<AbandonedDataCleanupText> storage_cleanup_abandoned(const app_state::TaskHost& host, const StatePtr& state,
                                                           const models::AbandonedDataCleanupInput& input);

}  // namespace lumivora::commands
