#pragma once
// Getting edits out: one edited panorama to a file the user picks, and the
// batch export of committed edits into a folder.
#include <string>

#include "commands/command_frame.h"
#include "models/edit_requests.h"
#include "models/export_records.h"

namespace lumivora::shell {
class Dialogs;
}

namespace lumivora::commands {

// Plans the export and asks for its file on the calling lane; the render and
// the publish run in the edited-export lane, whose end answers `answer_to`.
void photo_edit_export(shell::Dialogs& dialogs, const app_state::TaskHost& host, const StatePtr& state,
                       const models::PhotoEditExportInput& input,
                       const AnswerTo<std::optional<std::string>>& answer_to);
Outcome<void> photo_edit_cancel_export(const app_state::TaskHost& host, const StatePtr& state,
                                       const std::string& session_id);

Answer<std::optional<models::PhotoBatchExportJob>> photo_batch_export_start(
    shell::Dialogs& dialogs, const app_state::TaskHost& host, const StatePtr& state,
    const models::PhotoBatchExportStartInput& input);
Answer<std::optional<models::PhotoBatchExportJob>> photo_batch_export_get(const StatePtr& state);
Answer<models::PhotoBatchExportJob> photo_batch_export_cancel(const app_state::TaskHost& host, const StatePtr& state,
                                                              const std::string& job_id);

}  // namespace lumivora::commands
