#pragma once
// The commands whose work is the bridge's own: they reach the window, the
// reply channel or the raw request, or fit the page's arguments to a command
// function. The others bind their command function straight from the table.
#include <optional>
#include <string>

#include "app/command_table.h"
#include "catalog/photo_list.h"
#include "commands/command_frame.h"
#include "models/export_records.h"
#include "models/photo_records.h"
#include "models/transfer_settings.h"
#include "upload/upload_settings.h"

namespace lumivora::app::bodies {

// The first list is the first screen's: start-up's own work waits for it.
commands::Answer<catalog::PhotoListPage> photo_list(shell::App& app, const commands::StatePtr& state,
                                                    const models::PhotoListQuery* query);

commands::Answer<std::vector<std::string>> app_take_pending_open_files(const commands::StatePtr& state);
commands::Answer<std::vector<std::string>> auth_take_pending_deep_links(const commands::StatePtr& state);
// Sets the sender's window to full screen or back.
Outcome<void> app_set_fullscreen(shell::App& app, bool fullscreen);
Outcome<void> app_close_window(shell::App& app);

// Sign-in secrets in the user's secure storage.
Outcome<void> store_secret(const commands::StatePtr& state, const std::string& key, const std::string& value);
commands::Answer<std::optional<std::string>> read_secret(const std::string& key);
Outcome<void> delete_secret(const commands::StatePtr& state, const std::string& key);

// Answers later through the call's reply channel: the dialog holds no async worker.
void snapshot_save(shell::App& app, const commands::StatePtr& state, const models::SnapshotSaveInput& input,
                   const commands::AnswerTo<std::optional<std::string>>& answer_to);

commands::Answer<models::TransferRecord> transfer_retry(
    const app_state::TaskHost& host, const commands::StatePtr& state, const std::string& transfer_id,
    std::optional<std::string> prepared_asset_id, const std::string& upload_url, std::optional<std::string> method,
    const models::HeaderMap& headers, const upload::UploadSettings& settings);

// Checks the raw frame batch and its headers before the video export takes it.
Outcome<void> video_export_append(const app_state::TaskHost& host, const commands::StatePtr& state,
                                  const CommandCall& call);

}  // namespace lumivora::app::bodies
