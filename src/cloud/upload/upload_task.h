#pragma once
// The upload of a queued transfer: the prepared file streamed to its
// presigned address in one request, with progress, cancel and the outcome
// recorded; and the bodies of transfer_start and transfer_retry.
#include <optional>
#include <string>

#include "upload/transfers.h"

namespace lumivora::upload {

inline constexpr std::chrono::milliseconds kProgressInterval{120};

// Uploads a transfer that is "queued". Answers the final record
// ("processing" once the storage holds the file, "cancelled" after a cancel)
// or the failure, which the transfer then also holds as its error.
TransferResult run_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                   const StoredTransfer& transfer, const UploadSettings& settings);

TransferResult start_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                     const std::string& transfer_id, const UploadSettings& settings);

struct RetryRequest {
  std::string transfer_id;
  std::optional<std::string> prepared_asset_id;
  std::optional<std::string> upload_url;
  std::optional<std::string> method;
  std::optional<models::HeaderMap> headers;
};
TransferResult retry_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                     const RetryRequest& request, const UploadSettings& settings);

}  // namespace lumivora::upload
