/*
 * Turns calls for photo sharing and transfers into work of the upload layer and wraps its outcomes
 * as answers. Work that may start something new first takes a work permit, and the permit lives
 * until the function returns, so the whole call counts as running work. Photo preparation also
 * reports its course through events and stores its result in the shared state, while the transfer
 * functions pass through what the upload layer returns. The two cancels take no permit.
 */
#include "commands/transfer_commands.h"

#include "upload/scene_upload.h"
#include "upload/share_preparation.h"
#include "upload/transfers.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

namespace {

// The error key is present only when an error is passed, so its presence alone tells a failed
// preparation from one that has just begun: both carry progress 0.
json::Value share_progress(const std::string& photo_id, int progress, const std::optional<std::string>& error = {}) {
  json::Value payload = json::Value::object();
  if (error) payload["error"] = *error;
  payload["phase"] = "preparing-share";
  payload["photoId"] = photo_id;
  payload["progress"] = progress;
  return payload;
}

}  // namespace

// Sends progress 0, prepares the photo in a blocking job, stores the result, then sends progress
// 1. The last event comes after the store, so whoever reacts to it finds the prepared share in
// place.
Answer<upload::PreparedShareAsset> photo_prepare_share(const app_state::TaskHost& host, const StatePtr& state,
                                                       const std::string& photo_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  emit_event(host, "photo:edit-progress", share_progress(photo_id, 0));
  std::optional<Outcome<upload::PreparedShare>> prepared;
  // Two outcomes come back: `joined` tells whether the job itself ran, and `prepared` holds what
  // the preparation returned. `prepared` may be read only after `joined` is known to be good,
  // since it stays empty until the job fills it.
  auto joined = run_blocking_job(host, [&] { prepared = upload::prepare_share_photo(*state, photo_id); });
  if (!joined) return std::unexpected(std::move(joined).error());
  if (!*prepared) {
    emit_event(host, "photo:edit-progress", share_progress(photo_id, 0, prepared->error().message()));
    return std::unexpected(prepared->error());
  }
  // Copied out first, because the next line moves the whole prepared share into the state and the
  // answer still needs the asset.
  const auto asset = (*prepared)->asset;
  LUMIVORA_TRY(app_state::store_prepared_share(*state, {asset.asset_id, asset.photo_id, std::move(**prepared)}));
  emit_event(host, "photo:edit-progress", share_progress(photo_id, 1));
  return json_answer(asset);
}

Outcome<std::string> photo_share_thumbnail(const app_state::TaskHost& host, const StatePtr& state,
                                           const std::string& photo_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return run_blocking<std::string>(host, [&] { return upload::render_share_thumbnail(*state, photo_id); });
}

Answer<models::TransferRecord> transfer_queue(const app_state::TaskHost& host, const StatePtr& state,
                                              const models::TransferStartInput& input,
                                              const upload::UploadSettings& settings) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // Queueing runs as a blocking job, unlike start and retry below, which call the upload layer
  // directly.
  return answer_of(run_blocking<models::TransferRecord>(
      host, [&] { return upload::queue_upload_transfer(host, *state, input, settings); }));
}

Answer<models::TransferRecord> transfer_start(const app_state::TaskHost& host, const StatePtr& state,
                                              const std::string& transfer_id, const upload::UploadSettings& settings) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return answer_of(upload::start_upload_transfer(host, *state, transfer_id, settings));
}

Answer<models::TransferRecord> transfer_retry(const app_state::TaskHost& host, const StatePtr& state,
                                              const upload::RetryRequest& request,
                                              const upload::UploadSettings& settings) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return answer_of(upload::retry_upload_transfer(host, *state, request, settings));
}

Answer<models::TransferRecord> transfer_cancel(const app_state::TaskHost& host, const StatePtr& state,
                                               const std::string& transfer_id) {
  return answer_of(upload::cancel_upload_transfer(host, *state, transfer_id));
}

Answer<models::TransferRecord> transfer_complete(const app_state::TaskHost& host, const StatePtr& state,
                                                 const std::string& transfer_id, const std::string& share_url) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return answer_of(upload::complete_upload_transfer(host, *state, transfer_id, share_url));
}

Answer<models::TransferRecord> transfer_fail(const app_state::TaskHost& host, const StatePtr& state,
                                             const std::string& transfer_id, const std::string& message) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return answer_of(upload::fail_upload_transfer(host, *state, transfer_id, message));
}

Outcome<void> tour_upload_cancel(const std::string& upload_id) {
  LUMIVORA_TRY(upload::cancel_tour_upload(upload_id));
  return {};
}

}  // namespace lumivora::commands
