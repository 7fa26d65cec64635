/*
 * Runs one transfer from its catalog row to a final state. Start and retry check that the transfer
 * may run, then both hand it to run_upload_transfer, which registers a cancel flag, prepares the
 * file, headers and address, and streams the file while ProgressReport counts the bytes. The
 * cancel flag is shared by the upload-task map, the registration and the running request. The
 * outcome is stored while the registration is being removed, under the map's lock, so that a
 * cancel and a finished upload cannot both claim the transfer.
 */
#include "upload/upload_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "models/failure.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "upload/https_request.h"
#include "upload/upload_checks.h"

namespace lumivora::upload {

using models::fail;

namespace {

using Clock = std::chrono::steady_clock;
using catalog::TransferStatus;

constexpr const char* kChangedAfterStart =
    "The prepared photo changed after this transfer started. Start a new Dovod Ezera.";
constexpr const char* kDeferred = "Upload deferred because an app update started";
constexpr const char* kPhotoUnreadable = "The photo to upload could not be read: ";

// The task's entry in the upload-task map: it removes only its own flag, so
// another run of the same id keeps its entry.
class Registration {
 public:
  Registration(app_state::NativeState& state, std::string id) : state_(state), id_(std::move(id)) {}
  ~Registration() { end(); }

  Outcome<app_state::CancelFlag> begin() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // try_emplace leaves an existing entry alone, so the run already under way keeps the flag that
    // cancels it.
    auto inserted =
        LUMIVORA_TRY(state_.upload_tasks.with([&](auto& tasks) { return tasks.try_emplace(id_, flag).second; }));
    // A transfer that is already uploading is not started twice.
    if (!inserted) return fail("This upload is already running");
    // Set only after the insert succeeded: a refused run holds no flag, and its end() then leaves
    // the map alone.
    flag_ = flag;
    return flag;
  }
  void end() {
    // Makes a second end() do nothing, so the destructor may follow an explicit end() or
    // end_settling().
    if (!flag_) return;
    (void)state_.upload_tasks.with([&](auto& tasks) { erase(tasks); });
    flag_.reset();
  }
  // Ends the registration and runs `settle(cancelled)` under the lock a cancel
  // takes, so a cancel is either seen here or finds the outcome already stored.
  template <class F>
  auto end_settling(F&& settle) {
    return state_.upload_tasks.with([&](auto& tasks) {
      // Read before the entry is erased and flag_ is reset; afterwards this object could no longer
      // tell whether a cancel came in.
      const bool cancelled = flag_ && flag_->load();
      erase(tasks);
      flag_.reset();
      return settle(cancelled);
    });
  }

 private:
  void erase(app_state::TextMap<app_state::CancelFlag>& tasks) {
    // Compares the pointers, not the values: two runs may both hold a flag that is false, but only
    // this run's own flag object matches.
    if (auto found = tasks.find(id_); found != tasks.end() && found->second == flag_) tasks.erase(found);
  }

  app_state::NativeState& state_;
  std::string id_;
  app_state::CancelFlag flag_;
};

// Sole owner of a file descriptor, which it closes when destroyed; a negative one stands for no
// file.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source is left with -1, so moving the file into Prepared and on to the caller still closes
  // the descriptor just once.
  OpenFile(OpenFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Everything the request needs once the checks have passed. It must outlive the request, because
// the body reader uses the descriptor that `file` owns.
struct Prepared {
  OpenFile file;
  HeaderList headers;
  RequestAddress address;
};

// Turns a stored transfer into an open file, checked headers and an address, or fails before
// anything is sent. It leaves the catalog row to its caller, which decides between "cancelled" and
// "failed".
Outcome<Prepared> prepare_upload(app_state::NativeState& state, const StoredTransfer& transfer,
                                 const UploadSettings& settings) {
  // Held until the file is open: the open file keeps its bytes through a cache clear.
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  auto share = LUMIVORA_TRY(prepare_share_photo_held(state, transfer.photo_id));
  struct stat st {};
  if (::stat(share.path.c_str(), &st) != 0) return fail(kPhotoUnreadable + platform::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  LUMIVORA_TRY(check_quick_share_size(size));
  // The size on disk must equal the size stored with the transfer, because bytes_total is later
  // announced as the body length. The photo must also still match what the transfer was created
  // for.
  if (size != transfer.bytes_total || !prepared_share_matches_transfer(share, transfer))
    return fail(kChangedAfterStart);
  if (auto authorized =
          validate_upload_authorization(transfer.upload_url, transfer.headers, share.asset.sha256, settings.allowlist);
      !authorized)
    return std::unexpected(std::move(authorized).error());
  // The request is built from these parsed parts, not from the URL text, so it goes to the address
  // that matched the allow-list.
  auto address = LUMIVORA_TRY(read_allowed_upload_address(transfer.upload_url, settings.allowlist));
  // O_CLOEXEC keeps the descriptor from being inherited by a program this process starts.
  OpenFile file(::open(share.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return fail(kPhotoUnreadable + platform::os_error_text(errno));
  auto headers = LUMIVORA_TRY(check_upload_request(transfer.method, transfer.headers, transfer.content_type));
  return Prepared{std::move(file), std::move(headers), std::move(address)};
}

// Stores "cancelled" with the byte count reached and no error text, tells the pages, then reads
// the row back so that the answer is what the catalog holds. Callers end the registration first or
// run this inside end_settling.
TransferResult end_cancelled(const app_state::TaskHost& host, const catalog::Catalog& catalog, const std::string& id,
                             std::uint64_t bytes_sent) {
  LUMIVORA_TRY(catalog::update_transfer_progress(catalog, id, TransferStatus::cancelled, bytes_sent, std::nullopt));
  emit_transfer_changed(host, catalog, id);
  auto after = LUMIVORA_TRY(catalog::get_transfer(catalog, id));
  return after.record();
}

// Progress of one run: reported to the catalog and the pages at most once per
// interval, the first chunk and the one that completes the file always.
class ProgressReport {
 public:
  ProgressReport(const app_state::TaskHost& host, const catalog::Catalog& catalog, std::string id,
                 app_state::CancelFlag cancel, std::uint64_t total)
      : host_(host),
        catalog_(catalog),
        id_(std::move(id)),
        cancel_(std::move(cancel)),
        total_(total),
        last_(Clock::now() - std::chrono::seconds(1)) {}

  // Called with the length of each chunk; false stops the upload. A cancelled chunk is not
  // counted, so sent() stays at the total of the chunks let through.
  bool before_chunk(std::size_t length) {
    if (cancel_->load()) return false;
    // fetch_add answers the old total, so the length is added again: with 4096 counted and a chunk
    // of 4096, now_sent is 8192.
    const std::uint64_t now_sent = sent_.fetch_add(length) + length;
    bool report = false;
    {
      std::lock_guard hold(mutex_);
      const auto now = Clock::now();
      // last_ starts one second in the past, so the first chunk passes the 120 ms test. After a
      // report, a chunk 50 ms later is skipped and one 130 ms later is reported. The lock covers
      // only this decision, not the catalog write below.
      if (now - last_ >= kProgressInterval || now_sent >= total_) {
        last_ = now;
        report = true;
      }
    }
    if (report) {
      (void)catalog::update_transfer_progress(catalog_, id_, TransferStatus::uploading, now_sent, std::nullopt);
      emit_transfer_changed(host_, catalog_, id_);
    }
    return true;
  }
  std::uint64_t sent() const { return sent_.load(); }

 private:
  const app_state::TaskHost& host_;
  const catalog::Catalog& catalog_;
  std::string id_;
  app_state::CancelFlag cancel_;
  std::uint64_t total_;
  std::atomic<std::uint64_t> sent_{0};
  std::mutex mutex_;
  Clock::time_point last_;
};

// Words for a request that ended without a usable answer. An abandoned request does not get here,
// as finish_upload handles it earlier.
std::string failure_text(const RequestOutcome& outcome, const RequestLimits& limits) {
  switch (outcome.failure) {
    case RequestFailure::timed_out:
      return "Upload timed out";
    case RequestFailure::stalled:
      // Rounds up to whole seconds, so a short limit is not shown as 0: 1500 ms gives (1500 + 999)
      // / 1000 = 2.
      return "Upload stopped: the storage took and sent nothing for " +
             std::to_string((limits.stall.count() + 999) / 1000) + " seconds";
    case RequestFailure::no_connection:
      return "Could not connect to upload storage";
    default:
      return "Upload failed: " + outcome.description;
  }
}

TransferResult stored_record(const app_state::TaskHost& host, const catalog::Catalog& catalog, const std::string& id) {
  auto after = LUMIVORA_TRY(catalog::get_transfer(catalog, id));
  auto record = after.record();
  emit_record(host, record);
  return record;
}

// Decides the final state in a fixed order: cancel, success, program ending, any other failure.
// Failures are both stored in the transfer and returned to the caller with the same text.
TransferResult finish_upload(const app_state::TaskHost& host, const catalog::Catalog& catalog,
                             const StoredTransfer& transfer, const RequestOutcome& outcome, bool cancelled,
                             std::uint64_t sent, const RequestLimits& limits) {
  // A cancel already answered stands, even when the storage had taken every
  // byte before it: the page was told "cancelled" and never completes the share.
  if (cancelled) return end_cancelled(host, catalog, transfer.id, sent);
  // The status counts only when the request itself did not fail. Anything outside 200 to 299, such
  // as 302 or 403, is stored as a failed upload.
  if (outcome.failure == RequestFailure::none && outcome.status >= 200 && outcome.status <= 299) {
    LUMIVORA_TRY(catalog::mark_transfer_uploaded(catalog, transfer.id));
    return stored_record(host, catalog, transfer.id);
  }
  if (outcome.failure == RequestFailure::abandoned) {
    // What the catalog makes of an unfinished upload when it next opens.
    const std::string text = "Upload interrupted; retry to continue";
    LUMIVORA_TRY(fail_transfer_and_notify(host, catalog, transfer.id, sent, text));
    return fail(text);
  }
  const std::string text = outcome.failure != RequestFailure::none
                               ? failure_text(outcome, limits)
                               : "Upload failed with HTTP " + std::to_string(outcome.status);
  LUMIVORA_TRY(fail_transfer_and_notify(host, catalog, transfer.id, sent, text));
  return fail(text);
}

}  // namespace

TransferResult run_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                   const StoredTransfer& transfer, const UploadSettings& settings) {
  auto catalog_handle = LUMIVORA_TRY(app_state::catalog_handle(state));
  const catalog::Catalog& catalog = *catalog_handle;
  Registration registration(state, transfer.id);
  // This copy of the flag stays readable after the registration has ended and dropped its own,
  // which the checks below rely on.
  auto cancel = LUMIVORA_TRY(registration.begin());

  auto prepared = prepare_upload(state, transfer, settings);
  if (!prepared) {
    // The entry leaves the map before the flag is read, so a cancel made through the map up to
    // that moment is still seen. A cancel then outranks the preparation error.
    registration.end();
    if (cancel->load()) return end_cancelled(host, catalog, transfer.id, transfer.bytes_sent);
    LUMIVORA_TRY(catalog::update_transfer_progress(catalog, transfer.id, TransferStatus::failed, transfer.bytes_sent,
                                                   prepared.error().message()));
    emit_transfer_changed(host, catalog, transfer.id);
    return std::unexpected(std::move(prepared).error());
  }
  // Preparing the file can take a while; a cancel that came meanwhile must not be overwritten by
  // "uploading".
  if (cancel->load()) {
    registration.end();
    return end_cancelled(host, catalog, transfer.id, transfer.bytes_sent);
  }
  if (auto uploading =
          catalog::update_transfer_progress(catalog, transfer.id, TransferStatus::uploading, 0, std::nullopt);
      !uploading) {
    registration.end();
    return std::unexpected(std::move(uploading).error());
  }
  // Looks again because a cancel may have arrived during the catalog write above; nothing has been
  // sent yet.
  if (cancel->load()) {
    registration.end();
    return end_cancelled(host, catalog, transfer.id, transfer.bytes_sent);
  }
  emit_transfer_changed(host, catalog, transfer.id);

  ProgressReport progress(host, catalog, transfer.id, cancel, transfer.bytes_total);
  const int fd = prepared->file.fd();
  // The reader hands over up to `max` bytes per call. A read interrupted by a signal is repeated,
  // while an error or an early end of file gives nullopt instead of a short body.
  RequestBody body{transfer.bytes_total, 4096, [fd](char* buffer, std::size_t max) -> std::optional<std::size_t> {
                     for (;;) {
                       const ssize_t n = ::read(fd, buffer, max);
                       if (n < 0 && errno == EINTR) continue;
                       if (n <= 0) return std::nullopt;  // a file that shrank cannot fill its announced length
                       return static_cast<std::size_t>(n);
                     }
                   }};
  const app_state::CancelFlag flag = cancel;
  // Cancel and program end both stop the request through the last callback; finish_upload tells
  // them apart by the flag and the failure kind. `abandon` may be unset, so it is tested before it
  // is called.
  const auto outcome = send_https_request(
      transfer.method, prepared->address, prepared->headers, std::move(body), settings.roots, settings.limits,
      [&](std::size_t length) { return progress.before_chunk(length); },
      [&] { return flag->load() || (settings.abandon && settings.abandon()); });
  auto finished = registration.end_settling([&](bool cancelled) {
    return finish_upload(host, catalog, transfer, outcome, cancelled, progress.sent(), settings.limits);
  });
  // Two results are nested here: the outer one fails when the map could not be used, the inner one
  // is finish_upload's own answer.
  if (!finished) return std::unexpected(std::move(finished).error());
  return std::move(*finished);
}

TransferResult start_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                     const std::string& transfer_id, const UploadSettings& settings) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto transfer = LUMIVORA_TRY(catalog::get_transfer(*catalog, transfer_id));
  // Starting a transfer that was cancelled while it waited is no error: the caller gets the
  // cancelled record back.
  if (transfer.status == TransferStatus::cancelled) return transfer.record();
  if (transfer.status != TransferStatus::queued)
    return fail(std::string("An upload in the ") + catalog::transfer_status_name(transfer.status) +
                " state cannot be started");
  // The transfer is marked failed instead of staying queued, so it can be retried after the
  // update. The stored text gives the reason, the returned one tells the user what to do.
  if (update_in_progress(state)) {
    auto failed = LUMIVORA_TRY(catalog::catalog_fail_transfer(*catalog, transfer_id, kDeferred));
    emit_record(host, failed.record());
    return fail("Wait for the app update to finish before starting an upload");
  }
  return run_upload_transfer(host, state, transfer, settings);
}

TransferResult retry_upload_transfer(const app_state::TaskHost& host, app_state::NativeState& state,
                                     const RetryRequest& request, const UploadSettings& settings) {
  constexpr const char* kWait = "Wait for the app update to finish before retrying an upload";
  // Refused before anything is changed, so the transfer keeps its earlier state and error.
  if (update_in_progress(state)) return fail(kWait);
  if (request.upload_url) LUMIVORA_TRY(check_upload_url_allowlist(*request.upload_url, settings.allowlist));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto transfer = LUMIVORA_TRY(catalog::get_transfer(*catalog, request.transfer_id));
  auto share = LUMIVORA_TRY(take_or_prepare_share(state, request.prepared_asset_id, transfer.photo_id));
  LUMIVORA_TRY(check_quick_share_size(share.asset.file_size_bytes));
  if (!prepared_share_matches_transfer(share, transfer)) return fail(kChangedAfterStart);
  // Values from the request replace the stored ones, and the combination is checked before
  // requeue_transfer writes it. A refused retry therefore leaves the stored transfer as it was.
  LUMIVORA_TRY(validate_upload_authorization(request.upload_url.value_or(transfer.upload_url),
                                             request.headers.value_or(transfer.headers), share.asset.sha256,
                                             settings.allowlist));
  // Called only for its checks; the header list is built again when the upload is prepared.
  LUMIVORA_TRY(build_upload_headers(request.headers.value_or(transfer.headers), share.asset.content_type));
  auto requeued = LUMIVORA_TRY(
      catalog::requeue_transfer(*catalog, request.transfer_id, request.upload_url, request.method, request.headers));
  // An update may have begun since the first test. The row is queued by now, so it has to be
  // failed here and not merely refused.
  if (update_in_progress(state)) {
    auto failed = LUMIVORA_TRY(catalog::catalog_fail_transfer(*catalog, request.transfer_id, kDeferred));
    emit_record(host, failed.record());
    return fail(kWait);
  }
  return run_upload_transfer(host, state, requeued, settings);
}

}  // namespace lumivora::upload
