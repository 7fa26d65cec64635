#pragma once
// The commands whose work is the bridge's own: they reach the window, the
// reply channel or the raw request, or fit the page's arguments to a command
// function. The others bind their command function straight from the table.
#include <optional>
#include <string>

#include "app/command_table.h"
#include "commands/command_frame.h"
#include "models/export_records.h"
#include "models/photo_records.h"
#include "models/transfer_settings.h"
#include "upload/upload_settings.h"

namespace lumivora::app::bodies {

// The first list is the first screen's: start-up's own work waits for it.
commands::Answer photo_list(shell::App& app, const commands::StatePtr& state, const models::PhotoListQuery* query);

commands::Answer app_take_pending_open_files(const commands::StatePtr& state);
commands::Answer auth_take_pending_deep_links(const commands::StatePtr& state);
// Sets the sender's window to full screen or back.
commands::Answer app_set_fullscreen(shell::App& app, bool fullscreen);
commands::Answer app_close_window(shell::App& app);

// Sign-in secrets in the user's secure storage.
commands::Answer store_secret(const commands::StatePtr& state, const std::string& key, const std::string& value);
commands::Answer read_secret(const std::string& key);
commands::Answer delete_secret(const commands::StatePtr& state, const std::string& key);

// Answers later through the call's reply channel: the dialog holds no async worker.
CommandResult snapshot_save(shell::App& app, const commands::StatePtr& state, const models::SnapshotSaveInput& input,
                            const shell::ReplyChannel& reply);

commands::Answer transfer_retry(const app_state::TaskHost& host, const commands::StatePtr& state,
                                const std::string& transfer_id, std::optional<std::string> prepared_asset_id,
                                const std::string& upload_url, std::optional<std::string> method,
                                const models::HeaderMap& headers, const upload::UploadSettings& settings);

// Checks the raw frame batch and its headers before the video export takes it.
commands::Answer video_export_append(const app_state::TaskHost& host, const commands::StatePtr& state,
                                     const CommandCall& call);

}  // namespace lumivora::app::bodies
