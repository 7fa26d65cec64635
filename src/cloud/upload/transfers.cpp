/*
 * Moves upload transfers through the catalog and announces the changes through the task host.
 * Queueing takes a prepared photo, tests its address, checksum authorization, headers and size,
 * and only then writes the queue entry. Completing, failing and cancelling store the new state
 * first and emit the record afterwards, so a change that could not be stored is not announced.
 * Cancelling also works on state.upload_tasks, the map of flags it shares with running uploads,
 * and does its reading and writing under that map's lock.
 */
#include "upload/transfers.h"

#include "json/json.h"
#include "models/failure.h"
#include "platform/try.h"
#include "upload/upload_checks.h"

namespace lumivora::upload {

using models::fail;

namespace {}  // namespace

bool update_in_progress(const app_state::NativeState& state) {
  return state.update_preparing.load() || state.update_installing.load();
}

// A host without an emit callback is skipped and the result of emit is dropped, so a failed
// announcement does not turn a stored change into an error.
void emit_record(const app_state::TaskHost& host, const TransferRecord& record) {
  if (host.emit) (void)host.emit(kTransferChanged, json::write_json(record));
}

void emit_transfer_changed(const app_state::TaskHost& host, const catalog::Catalog& catalog,
                           const std::string& transfer_id) {
  if (auto transfer = catalog::get_transfer(catalog, transfer_id)) emit_record(host, transfer->record());
}

// A failed store returns its error before anything is emitted. The event is built from a new
// catalog read, so it carries what the catalog now holds.
Outcome<void> fail_transfer_and_notify(const app_state::TaskHost& host, const catalog::Catalog& catalog,
                                       const std::string& transfer_id, std::uint64_t bytes_sent,
                                       const std::string& message) {
  LUMIVORA_TRY(
      catalog::update_transfer_progress(catalog, transfer_id, catalog::TransferStatus::failed, bytes_sent, message));
  emit_transfer_changed(host, catalog, transfer_id);
  return {};
}

// Revisions are compared as optionals: two absent ones are equal, while an absent one differs from
// revision 0. Asset id, photo id and pixel dimensions are not compared.
bool prepared_share_matches_transfer(const PreparedShare& share, const StoredTransfer& transfer) {
  const auto& a = share.asset;
  return a.file_size_bytes == transfer.bytes_total && a.file_name == transfer.file_name &&
         a.content_type == transfer.content_type && a.revision == transfer.edit_revision &&
         share.source_fingerprint == transfer.source_fingerprint && a.sha256 == transfer.asset_sha256;
}

Outcome<PreparedShare> take_or_prepare_share(app_state::NativeState& state, const std::optional<std::string>& asset_id,
                                             const std::string& photo_id) {
  if (asset_id) {
    // An error from the lookup goes back to the caller, but an empty result or a null record falls
    // through to a new preparation.
    auto taken = LUMIVORA_TRY(app_state::take_prepared_share(state, *asset_id, photo_id));
    if (taken)
      if (const auto* share = taken->record.get()) return *share;
  }
  return prepare_share_photo(state, photo_id);
}

TransferResult queue_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                     const models::TransferStartInput& input, const UploadSettings& settings) {
  if (update_in_progress(state)) return fail("Wait for the app update to finish before starting an upload");
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  // Tested before the share is prepared, because preparing may render a file. The checksum test
  // further down has to wait until the share's SHA-256 is known.
  LUMIVORA_TRY(check_upload_url_allowlist(input.upload_url, settings.allowlist));
  auto share = LUMIVORA_TRY(take_or_prepare_share(state, input.prepared_asset_id, input.photo_id));
  // A new preparation passes only if it yields the id the caller named, so a photo changed in
  // between is caught here. An input without an id compares unequal to every string and is refused
  // as well.
  if (share.asset.asset_id != input.prepared_asset_id)
    return fail("The prepared photo changed before the upload started. Prepare Dovod Ezera again.");
  if (auto authorized =
          validate_upload_authorization(input.upload_url, input.headers, share.asset.sha256, settings.allowlist);
      !authorized)
    return std::unexpected(std::move(authorized).error());
  // What the upload would refuse when it starts is refused before it is queued.
  LUMIVORA_TRY(build_upload_headers(input.headers, share.asset.content_type));
  LUMIVORA_TRY(check_quick_share_size(share.asset.file_size_bytes));
  // The fields are filled by position and several are plain strings, so two swapped ones would
  // still compile and store wrong values.
  catalog::PreparedUpload prepared{share.asset.file_size_bytes, share.asset.file_name,    share.source_fingerprint,
                                   share.asset.revision,        share.asset.content_type, share.asset.sha256};
  auto queued = LUMIVORA_TRY(catalog::catalog_enqueue_transfer(*catalog, input, prepared));
  auto record = queued.record();
  emit_record(host, record);
  return record;
}

TransferResult cancel_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                      const std::string& transfer_id) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  // Under the lock the upload settles its outcome in: the cancel either
  // reaches the running upload or reads the outcome it stored.
  auto settled = state.upload_tasks.with([&](auto& tasks) -> TransferResult {
    auto transfer = LUMIVORA_TRY(catalog::get_transfer(*catalog, transfer_id));
    using S = catalog::TransferStatus;
    switch (transfer.status) {
      case S::processing:
        return fail("The upload is complete and Lumivora is finishing the share link");
      case S::completed:
        return fail("A completed upload cannot be cancelled");
      case S::failed:
        return fail("A failed upload is already stopped");
      case S::cancelled:
        // A repeated cancel succeeds with the stored record and causes no second write or event.
        return transfer.record();
      case S::queued:
      case S::preparing:
      case S::uploading:
        break;
    }
    // Raises the flag the running upload shares. A transfer with no entry here is cancelled by the
    // catalog update alone.
    if (auto found = tasks.find(transfer_id); found != tasks.end()) found->second->store(true);
    // Keeps the byte count read above and passes no error message.
    LUMIVORA_TRY(
        catalog::update_transfer_progress(*catalog, transfer_id, S::cancelled, transfer.bytes_sent, std::nullopt));
    auto after = LUMIVORA_TRY(catalog::get_transfer(*catalog, transfer_id));
    auto record = after.record();
    emit_record(host, record);
    return record;
  });
  if (!settled) return std::unexpected(std::move(settled).error());
  return std::move(*settled);
}

TransferResult complete_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                        const std::string& transfer_id, const std::string& share_url) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  // Comes before the catalog write, so a refused link leaves the transfer as it was.
  LUMIVORA_TRY(check_share_link_host(share_url));
  auto completed = LUMIVORA_TRY(catalog::catalog_complete_transfer(*catalog, transfer_id, share_url));
  auto record = completed.record();
  emit_record(host, record);
  return record;
}

TransferResult fail_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                    const std::string& transfer_id, const std::string& message) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  // The catalog call returns the updated transfer, so no second read is needed before emitting,
  // and no byte count is passed.
  auto failed = LUMIVORA_TRY(catalog::catalog_fail_transfer(*catalog, transfer_id, message));
  auto record = failed.record();
  emit_record(host, record);
  return record;
}

}  // namespace lumivora::upload
