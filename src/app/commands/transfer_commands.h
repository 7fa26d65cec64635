#pragma once
// The Dovod Ezera commands: preparing a photo and its thumbnail, and the
// transfer queue with its uploads.
#include <optional>
#include <string>

#include "commands/command_frame.h"
#include "models/transfer_settings.h"
#include "upload/share_preparation.h"
#include "upload/upload_settings.h"
#include "upload/upload_task.h"

namespace lumivora::commands {

// Both take a work permit.
Answer<upload::PreparedShareAsset> photo_prepare_share(const app_state::TaskHost& host, const StatePtr& state,
                                                       const std::string& photo_id);
Outcome<std::string> photo_share_thumbnail(const app_state::TaskHost& host, const StatePtr& state,
                                           const std::string& photo_id);

Answer<models::TransferRecord> transfer_queue(const app_state::TaskHost& host, const StatePtr& state,
                                              const models::TransferStartInput& input,
                                              const upload::UploadSettings& settings);
Answer<models::TransferRecord> transfer_start(const app_state::TaskHost& host, const StatePtr& state,
                                              const std::string& transfer_id, const upload::UploadSettings& settings);
Answer<models::TransferRecord> transfer_retry(const app_state::TaskHost& host, const StatePtr& state,
                                              const upload::RetryRequest& request,
                                              const upload::UploadSettings& settings);
// No work permit: a cancel works while an update prepares.
Answer<models::TransferRecord> transfer_cancel(const app_state::TaskHost& host, const StatePtr& state,
                                               const std::string& transfer_id);
Answer<models::TransferRecord> transfer_complete(const app_state::TaskHost& host, const StatePtr& state,
                                                 const std::string& transfer_id, const std::string& share_url);
Answer<models::TransferRecord> transfer_fail(const app_state::TaskHost& host, const StatePtr& state,
                                             const std::string& transfer_id, const std::string& message);

// Stops the tour scene upload of that id; null.
Outcome<void> tour_upload_cancel(const std::string& upload_id);

}  // namespace lumivora::commands
