/*
 * Carries a video export from the save dialog to the saved file. The start answers an id, and the
 * append, finish and cancel calls name the export by it; the export itself lives behind the
 * video_sessions functions. Choosing and starting hold a work permit, the other three take none.
 * Apart from the dialog, the work runs through run_blocking.
 */
#include "commands/video_export_commands.h"

#include "commands/file_names.h"
#include "commands/save_destinations.h"
#include "commands/saved_files.h"
#include "commands/snapshot_data.h"
#include "video_sessions/video_export.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
Answer<std::optional<std::string>> video_export_choose(shell::Dialogs& dialogs, const StatePtr& state,
                                                       const std::string& suggested_file_name) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // The dialog gets the cleaned name, never the caller's text as it came.
  const std::string proposed = sanitize_export_file_name(suggested_file_name, "mp4", kDefaultVideoExportStem);
  // The destination check is handed to the chooser, so a path can be judged while choosing is
  // still under way, not only at the start.
  auto chosen = video_sessions::choose_video_export_path(
      dialogs, proposed, [&](const std::string& path) { return check_save_destination(*state, path); });
  if (!chosen) return std::unexpected(std::move(chosen).error());
  if (!*chosen) return null_answer();
  return json_answer(**chosen);
}

Answer<std::string> video_export_start(const app_state::TaskHost& host, const StatePtr& state,
                                       const models::VideoExportStart& input) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return answer_of(
      run_blocking<std::string>(host, [&]() { return video_sessions::start_video_export(*state, input); }));
}

Outcome<void> video_export_append(const app_state::TaskHost& host, const StatePtr& state, const std::string& export_id,
                                  const std::string& frames, std::span<const std::uint8_t> body,
                                  std::optional<std::uint64_t> at) {
  // The body is a view, not a copy: its bytes must stay valid until this call returns, which it
  // does only after the append has ended.
  return run_blocking<void>(
      host, [&]() { return video_sessions::append_video_export_frames(*state, export_id, frames, body, at); });
}

Answer<std::string> video_export_finish(const app_state::TaskHost& host, const StatePtr& state,
                                        const models::VideoExportFinish& input) {
  auto saved = run_blocking<std::string>(host, [&]() -> Outcome<std::string> {
    // Decoded inside the blocking work, and before the export is touched: a malformed description
    // is answered with kConfigurationInvalid and finish_video_export is not called.
    auto config = decode_canonical_base64(input.description);
    if (!config) return fail(video_sessions::kConfigurationInvalid);
    return video_sessions::finish_video_export(*state, input.id, *config);
  });
  // Only a path that was really saved joins the saved files; a failed finish leaves that record as
  // it was.
  if (saved) remember_saved_file(*saved);
  return answer_of(saved);
}

Outcome<void> video_export_cancel(const app_state::TaskHost& host, const StatePtr& state, const std::string& id) {
  return run_blocking<void>(host, [&]() { return video_sessions::cancel_video_export(*state, id); });
}

}  // namespace lumivora::commands
