/*
 * Uploads one scene picture with a PUT to its presigned address, reporting progress as chunks go
 * out. The authorization and the picture's size are checked first; then the upload puts a cancel
 * flag into a process-wide registry, sends, and takes the flag out again. cancel_tour_upload finds
 * that flag by upload id and sets it, and the sending side notices it before the next chunk or
 * when the request asks whether to abandon.
 */
#include "upload/scene_upload.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

#include "app_state/guarded.h"
#include "app_state/native_state.h"
#include "json/json.h"
#include "models/failure.h"
#include "platform/try.h"
#include "upload/https_request.h"

namespace lumivora::upload {

using models::fail;

namespace {

using Clock = std::chrono::steady_clock;

// The lock covers only the map. The flags are shared atomics, so a running upload reads its own
// without the lock.
app_state::Guarded<app_state::TextMap<app_state::CancelFlag>>& tour_uploads() {
  static app_state::Guarded<app_state::TextMap<app_state::CancelFlag>> registry;
  return registry;
}

std::optional<std::string> read_picture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void emit_progress(const app_state::TaskHost& host, const std::string& id, std::uint64_t sent, std::uint64_t total) {
  if (!host.emit) return;
  json::Value payload = json::Value::object();
  payload["uploadId"] = id;
  payload["sent"] = sent;
  payload["total"] = total;
  (void)host.emit(kTourUploadEvent, json::write_json(payload));
}

// A cancel is tested first because it shows up as a stopped or abandoned request. Failure "none"
// gets here only with a status outside 200 to 299, for example 403, which gives "rejected: Upload
// failed with HTTP 403".
std::string outcome_text(const RequestOutcome& outcome, bool cancelled) {
  if (cancelled) return "cancelled: The upload was stopped.";
  switch (outcome.failure) {
    case RequestFailure::none:
      return "rejected: Upload failed with HTTP " + std::to_string(outcome.status);
    case RequestFailure::timed_out:
    case RequestFailure::stalled:
    case RequestFailure::no_connection:
    case RequestFailure::broken:
      return "offline: Lumivora's storage can't be reached.";
    default:
      return "failed: " + outcome.description;
  }
}

}  // namespace

UploadSettings scene_upload_settings(UploadSettings base) {
  base.limits.connect = std::chrono::seconds(20);
  base.limits.total = std::chrono::seconds(1800);
  return base;
}

Outcome<void> upload_tour_scene(const app_state::TaskHost& host, const SceneUpload& upload,
                                const UploadSettings& settings) {
  LUMIVORA_TRY(validate_upload_authorization(upload.url, upload.headers, upload.sha256, settings.allowlist));
  auto address = LUMIVORA_TRY(read_allowed_upload_address(upload.url, settings.allowlist));
  auto picture = read_picture(upload.picture_path);
  if (!picture) return fail("That scene's picture isn't ready.");
  // The recorded size is also the total that progress counts towards, so a file of another size is
  // refused before anything is registered or sent.
  if (picture->size() != upload.file_size) return fail("That scene's picture changed. Find the scenes again.");

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  if (auto registered = tour_uploads().with([&](auto& map) { map.insert_or_assign(upload.upload_id, cancel); });
      !registered)
    return std::unexpected(std::move(registered).error());
  auto unregister = [&] {
    (void)tour_uploads().with([&](auto& map) {
      // A later upload with the same id replaces the entry, so only an entry that still holds this
      // upload's flag is erased; otherwise the later one could no longer be cancelled.
      if (auto found = map.find(upload.upload_id); found != map.end() && found->second == cancel) map.erase(found);
    });
  };

  // The flag is registered by now, so each return from here on has to come after unregister().
  auto headers = build_upload_headers(upload.headers, "image/jpeg");
  if (!headers) {
    unregister();
    return std::unexpected(std::move(headers).error());
  }
  std::size_t offset = 0;
  // The reader works on `picture` and `offset` by reference; both outlive the request. At the end
  // n is 0, the reader's sign for no more bytes.
  RequestBody body{picture->size(), kSceneChunk, [&](char* buffer, std::size_t max) -> std::optional<std::size_t> {
                     const std::size_t n = std::min(max, picture->size() - offset);
                     std::copy_n(picture->data() + offset, n, buffer);
                     offset += n;
                     return n;
                   }};
  std::uint64_t sent = 0;
  // One second in the past, so the first chunk reports progress at once.
  auto last = Clock::now() - std::chrono::seconds(1);
  const auto outcome = send_https_request(
      "PUT", address, *headers, std::move(body), settings.roots, settings.limits,
      [&](std::size_t length) {
        if (cancel->load()) return false;
        sent += length;
        const auto now = Clock::now();
        // Reports come at least 120 ms apart, except that the last chunk always reports: for
        // 600000 bytes, the chunk that brings `sent` to 600000 is reported even 5 ms after the one
        // before.
        if (now - last >= std::chrono::milliseconds(120) || sent >= upload.file_size) {
          last = now;
          emit_progress(host, upload.upload_id, sent, upload.file_size);
        }
        return true;
      },
      [&] { return cancel->load() || (settings.abandon && settings.abandon()); });
  unregister();
  // The storage's yes wins over a cancel that came after the last byte.
  if (outcome.failure == RequestFailure::none && outcome.status >= 200 && outcome.status <= 299) return {};
  const bool cancelled = cancel->load();
  return fail(cancelled ? FailureKind::Cancelled : FailureKind::Other, outcome_text(outcome, cancelled));
}

Outcome<void> cancel_tour_upload(const std::string& upload_id) {
  return tour_uploads().with([&](auto& map) {
    // Only sets the flag; the upload removes its own entry when it ends.
    if (auto found = map.find(upload_id); found != map.end()) found->second->store(true);
  });
}

}  // namespace lumivora::upload
