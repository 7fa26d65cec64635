#pragma once
// The Quick Remove commands: a run for an open edit session, and its cancel.
#include <string>

#include "commands/command_frame.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "models/edit_requests.h"

namespace lumivora::commands {

// The PhotoQuickRemoveResult ({operation, assets, preview}) or the run's message.
Answer<local_inpaint::PhotoQuickRemoveResult> photo_edit_quick_remove(const app_state::TaskHost& host,
                                                                      const StatePtr& state,
                                                                      const std::string& session_id,
                                                                      const models::PhotoQuickRemoveRequest& request);
// true when the session's running run had this generation.
Answer<bool> photo_edit_cancel_quick_remove(const StatePtr& state, const std::string& session_id,
                                            const std::string& generation);

}  // namespace lumivora::commands
