#pragma once
// Saving an edit session: nothing changed (the session just closes), a
// neutral document (the photo returns to its original) or a new revision with
// a fresh display proxy, whose full renditions then render in the background.
#include <optional>
#include <string>

#include "commands/command_frame.h"
#include "models/photo_records.h"
#include "models/edit_document.h"
#include "models/edit_requests.h"

namespace lumivora::commands {

// Answers the photo's current record; the session stays open after a failure.
Answer<models::PhotoRecord> photo_edit_commit(const app_state::TaskHost& host, const StatePtr& state,
                                              const std::string& session_id, const models::PhotoEditDocument& document,
                                              const std::optional<models::PhotoEditInteractionState>& interaction);

}  // namespace lumivora::commands
