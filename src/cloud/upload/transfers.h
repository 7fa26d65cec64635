#pragma once
// The transfer queue of Dovod Ezera uploads: queueing a prepared photo
// against its upload authorization, cancel, completion and failure, each
// change announced as "transfer:changed" with the whole record.
#include <expected>
#include <string>

#include "app_state/native_state.h"
#include "catalog/transfers.h"
#include "app_state/task_host.h"
#include "models/failure.h"
#include "upload/share_preparation.h"
#include "upload/upload_settings.h"

namespace lumivora::upload {

using catalog::StoredTransfer;
using models::TransferRecord;
using TransferResult = Outcome<TransferRecord>;

inline constexpr const char* kTransferChanged = "transfer:changed";

TransferResult queue_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                     const models::TransferStartInput& input, const UploadSettings& settings);
// Takes no work permit: it works while an update prepares.
TransferResult cancel_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                      const std::string& transfer_id);
TransferResult complete_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                        const std::string& transfer_id, const std::string& share_url);
TransferResult fail_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                    const std::string& transfer_id, const std::string& message);

// Emits the transfer as it stands; nothing when it cannot be read.
void emit_transfer_changed(const app_state::TaskHost& host, const catalog::Catalog& catalog,
                           const std::string& transfer_id);
void emit_record(const app_state::TaskHost& host, const TransferRecord& record);
Outcome<void> fail_transfer_and_notify(const app_state::TaskHost& host, const catalog::Catalog& catalog,
                                       const std::string& transfer_id, std::uint64_t bytes_sent,
                                       const std::string& message);
// Size, file name, content type, revision, source fingerprint and checksum
// all equal, byte for byte.
bool prepared_share_matches_transfer(const PreparedShare& share, const StoredTransfer& transfer);

// The prepared share kept for this asset and photo, or a fresh preparation.
Outcome<PreparedShare> take_or_prepare_share(app_state::NativeState& state, const std::optional<std::string>& asset_id,
                                             const std::string& photo_id);

bool update_in_progress(const app_state::NativeState& state);

}  // namespace lumivora::upload
