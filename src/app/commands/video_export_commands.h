#pragma once
#include <span>
// Exporting a stitched 360-degree video: the save dialog, the start, the raw
// batches of encoded frames, the finish that saves the file, and the cancel.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_frame.h"
#include "models/video_records.h"
#include "shell/dialogs.h"

namespace lumivora::commands {

inline constexpr const char* kDefaultVideoExportStem = "lumivora-360-video";

// The chosen path as a JSON string, or null when cancelled. Holds a work
// permit while the dialog is open.
Answer<std::optional<std::string>> video_export_choose(shell::Dialogs& dialogs, const StatePtr& state,
                                                       const std::string& suggested_file_name);
// The new export's id as a JSON string.
Answer<std::string> video_export_start(const app_state::TaskHost& host, const StatePtr& state,
                                       const models::VideoExportStart& input);
// The raw request: its headers "x-export-id" and "x-export-frames" as
// received, "x-export-at" when it came, and its body. Null. Takes no permit.
Outcome<void> video_export_append(const app_state::TaskHost& host, const StatePtr& state, const std::string& export_id,
                                  const std::string& frames, std::span<const std::uint8_t> body,
                                  std::optional<std::uint64_t> at = std::nullopt);
// The saved path as a JSON string; it joins the files saved for the user.
Answer<std::string> video_export_finish(const app_state::TaskHost& host, const StatePtr& state,
                                        const models::VideoExportFinish& input);
// Null, also for an id that is not running.
Outcome<void> video_export_cancel(const app_state::TaskHost& host, const StatePtr& state, const std::string& id);

}  // namespace lumivora::commands
