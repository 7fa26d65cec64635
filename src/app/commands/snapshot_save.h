#pragma once
// Saving a picture of the current view that the page drew: checked and
// decoded first, then the save dialog on a thread of its own (no async worker
// waits for the user), then the write on the blocking pool.
#include <functional>

#include "commands/command_frame.h"
#include "models/export_records.h"
#include "shell/dialogs.h"

namespace lumivora::commands {

inline constexpr const char* kSnapshotDialogTitle = "Save panorama snapshot";
inline constexpr const char* kSnapshotPathNotUnicode =
    "The chosen file name is not valid Unicode. Choose a name made of ordinary characters.";

using AnswerSink = AnswerTo<std::optional<std::string>>;
// Starts a task that may block on a dialog for as long as the user takes.
using SpawnDialog = std::function<void(std::function<void()>)>;

// Answers through `done`, exactly once: the saved path, null when cancelled, or the message.
void snapshot_save(shell::Dialogs& dialogs, const app_state::TaskHost& host, const SpawnDialog& spawn_dialog,
                   const StatePtr& state, const models::SnapshotSaveInput& input, AnswerSink done);

}  // namespace lumivora::commands
