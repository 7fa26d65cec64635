/*
 * Streams the checked release's installer to disk under a temporary name and gives it its final
 * name only once size, header, signature and digest agree. download_update drives a run: it copies
 * the checked update, publishes "downloading", has download_and_verify_update do the transfer, and
 * records the result only if the stored release still has the same version. Both publish progress
 * through the shared status, and a byte counter passes the amount received back to the caller even
 * when the transfer fails. Cancelling works through atomic flags: tickets register theirs in one
 * process-wide set, so a single call can set them together.
 */
#include "updater/update_download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "platform/atomic_replace.h"
#include "platform/os_error.h"
#include "updater/signed_metadata.h"
#include "updater/update_check.h"

namespace lumivora::updater {

using models::fail;

namespace {

using Clock = std::chrono::steady_clock;

// Removes the staging file on every way out but success.
class StagingGuard {
 public:
  explicit StagingGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingGuard() {
    if (fd_ >= 0) ::close(fd_);
    // The guard is made before the file exists, so there may be nothing to remove; the result is
    // ignored.
    if (!kept_) ::unlink(path_.c_str());
  }
  void set_fd(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  Outcome<void> close() {
    // The descriptor is taken out first, so the destructor does not close it a second time, even
    // when this close fails.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(platform::os_error_text(errno));
    return {};
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  // -1 until the response head is accepted and the file is opened; the download tests for it
  // before syncing.
  int fd_ = -1;
  bool kept_ = false;
};

// The set compares pointers, not flag values, so each ticket has its own entry. The mutex guards
// the set; the flags are atomic and are read without it.
struct Tickets {
  std::mutex mutex;
  std::set<std::shared_ptr<std::atomic<bool>>> flags;
};
// A function-local static is built on first use, and the language makes that first use
// thread-safe.
Tickets& tickets() {
  static Tickets all;
  return all;
}

}  // namespace

void configure_download_client(const UpdaterContext& context, updater_plugin::GetSettings& settings) {
  configure_update_client(context, settings);
#ifdef LUMIVORA_TEST_HOOKS
  // Read after the shared settings are applied, because it replaces the stall time they set. Text
  // that is not a number gives 0.
  if (const char* stall = std::getenv("LUMIVORA_TEST_NETWORK_STALL_MS"))
    settings.idle = std::chrono::milliseconds(std::strtoll(stall, nullptr, 10));
#endif
}

// Goes down from the top: for "/a/b" it tries "/", "/a" and "/a/b". A part that already exists is
// accepted and keeps the mode it has; 0700 applies to new folders only.
Outcome<void> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return fail(platform::os_error_text(errno));
  }
  return {};
}

// A write may take only part of the data, so the loop drops what was written and goes on with the
// rest. Empty data succeeds without a write.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, yet callers build their message from it, so a
      // definite code is put there.
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The flag is registered at construction, so a download still waiting for its turn is already
// counted and can be cancelled.
DownloadTicket::DownloadTicket() : flag_(std::make_shared<std::atomic<bool>>(false)) {
  std::lock_guard hold(tickets().mutex);
  tickets().flags.insert(flag_);
}

DownloadTicket::~DownloadTicket() {
  std::lock_guard hold(tickets().mutex);
  tickets().flags.erase(flag_);
}

// Reaches only the tickets alive at this moment. One made afterwards starts with a false flag and
// is not affected.
void cancel_update_downloads() {
  std::lock_guard hold(tickets().mutex);
  for (const auto& flag : tickets().flags) flag->store(true);
}

std::size_t update_downloads_asked() {
  std::lock_guard hold(tickets().mutex);
  return tickets().flags.size();
}

// The length is compared first, so a shorter span gives false before any byte is indexed.
bool is_appimage_header(std::span<const std::uint8_t> b) {
  return b.size() >= kAppImageHeaderBytes && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F' && b[8] == 'A' &&
         b[9] == 'I' && b[10] == 0x02;
}

// Makes a release's version usable as one folder name: "1.2.0+beta/" becomes "1.2.0-beta-" and
// then "1.2.0-beta". A version such as ".." strips to nothing and gives the fallback, so the
// result cannot climb out of the cache.
std::string update_version_folder_name(std::string_view version, std::string_view fallback) {
  std::string name;
  std::size_t chars = 0;
  // Each input character adds exactly one byte to the name, so the limit also bounds the result at
  // 160 bytes, within the 200 that the cache cleaning accepts for a path part.
  for (std::size_t i = 0; i < version.size() && chars < 160; ++chars) {
    std::size_t length = platform::utf8_character_length(version.substr(i));
    // A length of 0 would keep the loop on the same byte, so such a byte is taken as one character
    // and replaced by "-" unless it is a permitted one.
    if (length == 0) length = 1;
    const char c = version[i];
    const bool kept = length == 1 && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
    name += kept ? c : '-';
    i += length;
  }
  const auto strip = std::string_view(".-_");
  const auto first = name.find_first_not_of(strip);
  if (first == std::string::npos) return std::string(fallback);
  return name.substr(first, name.find_last_not_of(strip) - first + 1);
}

Outcome<VerifiedInstaller> download_and_verify_update(const UpdaterContext& context,
                                                      const updater_plugin::Update& update,
                                                      const ValidatedArtifact& artifact, const UpdateStatus& base,
                                                      std::atomic<std::uint64_t>& counter,
                                                      const std::atomic<bool>* cancel) {
  const std::uint64_t announced = artifact.size;
  // Key and signature are decoded before any folder or request is made, so an unusable one fails
  // without touching disk or network.
  auto material = LUMIVORA_TRY(load_updater_public_key(context.source.config_json, update.signature));
  auto verifier = LUMIVORA_TRY(decode_prehashed_signature(material.key, material.signature));

  // Channel, version and file make three levels below the cache root, the depth at which
  // clean_updater_cache looks for files.
  const auto folder = context.cache_root / kChannelFolder / update_version_folder_name(update.version, "version");
  if (auto made = make_private_folders(folder); !made)
    return std::unexpected(made.error().prefixed("Could not create the update cache: "));
  // The fresh UUID gives each download its own path, so an installer already recorded for this
  // version is not overwritten while the new one arrives.
  const auto installer_path = folder / (platform::new_uuid() + "-" + artifact.file_name);
  // Staged in the folder of the final path, so the closing move stays within one folder.
  const auto staging_path = folder / (".lumivora-updater-" + platform::new_uuid() + ".tmp");
  StagingGuard staging(staging_path);

  updater_plugin::GetSettings settings;
  settings.user_agent = "Lumivora Desktop Updater";
  for (const auto& [name, value] : update.headers) settings.headers.emplace_back(name, value);
  if (!update.headers.contains("accept")) settings.headers.emplace_back("accept", "application/octet-stream");
  configure_download_client(context, settings);
  // Two things can stop the transfer: this download's flag and the end of the program. Only the
  // first is reported as Cancelled below; the second ends as an ordinary download failure.
  settings.abandon = [&context, cancel] {
    return (cancel && cancel->load()) || (context.abandon && context.abandon());
  };

  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  std::vector<std::uint8_t> header;
  std::uint64_t count = 0;
  // Set by a callback just before it returns false. It is looked at before the transport's own
  // outcome, so the precise reason reaches the user.
  std::optional<std::string> stop;
  // One second back is longer than the progress interval, so the first chunk is reported at once.
  auto last_report = Clock::now() - std::chrono::seconds(1);
  const auto outcome = updater_plugin::https_get(
      update.download_url.text, settings,
      [&](const updater_plugin::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          stop = "The update download failed with HTTP status " + updater_plugin::status_with_reason(head.status);
          return false;
        }
        // Compared as text, so only the plain decimal form of the announced size matches. A
        // response without the header is let through; the count after the transfer covers it.
        if (head.content_length && *head.content_length != std::to_string(announced)) {
          stop = "The update Content-Length " + *head.content_length + " does not match the signed manifest size " +
                 std::to_string(announced);
          return false;
        }
        // Opened only after the head is accepted, so a refused response creates no file. O_EXCL
        // insists on a new file and O_NOFOLLOW refuses a link. The mode includes the execute bit
        // because the installer is later run directly.
        const int fd = ::open(staging_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd < 0) {
          stop = "Could not create the updater staging file: " + platform::os_error_text(errno);
          return false;
        }
        staging.set_fd(fd);
        return true;
      },
      [&](std::string_view chunk) {
        // Unsigned addition wraps, so a sum below the old count means it overflowed.
        if (count + chunk.size() < count) {
          stop = "The update download exceeded the platform size limit";
          return false;
        }
        const std::uint64_t total = count + chunk.size();
        // Tested before writing, so the file cannot grow past the announced size: with 1000
        // announced and 900 received, a chunk of 200 makes 1100 and stops with 900 bytes on disk.
        if (total > kMaxInstallerBytes || total > announced) {
          stop = "The update download exceeded its announced size";
          return false;
        }
        count = total;
        if (!write_all(staging.fd(), chunk)) {
          stop = "Could not write the updater staging file: " + platform::os_error_text(errno);
          return false;
        }
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
        // The hash and the signature check take the same bytes in the same order as the file, so
        // the finished file need not be read again.
        crypto_hash_sha256_update(&sha, bytes.data(), bytes.size());
        verifier.update(bytes);
        // The header may be split over chunks: 4 bytes from the first and 7 from the next still
        // make the 11 needed.
        for (std::size_t i = 0; header.size() < kAppImageHeaderBytes && i < bytes.size(); ++i)
          header.push_back(bytes[i]);
        counter.store(count);
        // Progress at most every interval, and always for the last byte.
        const auto now = Clock::now();
        if (now - last_report >= kProgressInterval || count == announced) {
          last_report = now;
          UpdateStatus progress = base;
          progress.download_bytes = announced;
          progress.downloaded_bytes = count;
          (void)publish_update_status(context, progress);
        }
        return true;
      });
  // Asked first because a cancel also makes the transfer fail, and the caller tells the two apart
  // by this kind. A flag set after the last byte still counts.
  if (cancel && cancel->load()) return fail(FailureKind::Cancelled, kDownloadCancelled);
  if (stop) return fail(*stop);
  if (outcome.failure != updater_plugin::GetFailure::none)
    return fail("Could not download the update: " + outcome.description);
  // Too many bytes were refused on arrival, so this catches a body that ended early.
  if (count != announced)
    return fail("The update download ended at " + std::to_string(count) + " bytes instead of the announced " +
                std::to_string(announced) + " bytes");
  if (staging.fd() < 0) return fail("Could not create the updater staging file: no body");
  // The data is forced to disk before the file gets its final name, so a crash should not leave
  // that name on incomplete contents.
  if (::fsync(staging.fd()) != 0)
    return fail("Could not sync the updater staging file: " + platform::os_error_text(errno));
  // Closed here and not left to the guard, because close can report a late write error that the
  // destructor would drop.
  if (auto closed = staging.close(); !closed)
    return std::unexpected(closed.error().prefixed("Could not flush the updater staging file: "));
  UpdateStatus verifying = base;
  verifying.state = "verifying";
  verifying.download_bytes = announced;
  verifying.downloaded_bytes = count;
  (void)publish_update_status(context, verifying);

  if (!is_appimage_header(header)) return fail("The verified Linux update is not an AppImage");
  if (auto verified = verifier.finish(); !verified)
    return std::unexpected(verified.error().prefixed("The updater signature is invalid: "));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  // The digest is rendered in lower-case hex and compared as text, so the announced value must be
  // in lower case too.
  if (platform::hex_lower(digest) != artifact.sha256)
    return fail("The signed update bytes do not match the SHA-256 announced by the manifest");
  if (auto placed = platform::replace_file_atomically(staging_path.string(), installer_path.string()); !placed)
    return std::unexpected(placed.error().prefixed("Could not publish the verified installer: "));
  // The staging name has been moved away, so the guard has nothing left to remove.
  staging.keep();
  return VerifiedInstaller{installer_path, artifact.file_name, artifact.sha256, announced};
}

// Works on a copy of the checked update, so the record can change during the long transfer; the
// end of the function compares the two again.
Outcome<UpdateStatus> download_update(const UpdaterContext& context, const std::atomic<bool>* cancel) {
  auto checked = LUMIVORA_TRY(copy_checked_update(*context.state));
  if (!checked) return fail("Check for an update before downloading");
  const std::uint64_t announced = checked->artifact.size;
  auto status = LUMIVORA_TRY(get_update_status(context));
  const UpdateStatus before = status;
  context.state->downloads_running.fetch_add(1);
  // Lowers the count on every return below, including the early ones inside LUMIVORA_TRY.
  struct Running {
    std::atomic<int>& count;
    ~Running() { count.fetch_sub(1); }
  } running{context.state->downloads_running};
  status.state = "downloading";
  status.error_message.reset();
  status.download_bytes = announced;
  status.downloaded_bytes = 0;
  // An installer from an earlier download stays recorded until the new one replaces it, so the
  // status goes on describing it.
  if (checked->installer) status = apply_verified_installer(std::move(status), *checked->installer);
  LUMIVORA_TRY(publish_update_status(context, status));
  const UpdateStatus base = status;

  std::atomic<std::uint64_t> counter{0};
  auto installer = download_and_verify_update(context, checked->update, checked->artifact, base, counter, cancel);
  // A cancelled download leaves the status as it was before it: nothing was kept, nothing failed.
  if (!installer && cancel && cancel->load()) {
    LUMIVORA_TRY(publish_update_status(context, before));
    return fail(FailureKind::Cancelled, kDownloadCancelled);
  }
  // Every failure ends as "error", so the status never stays "downloading" or "verifying".
  auto end_in_error = [&](Failure failure) -> Outcome<UpdateStatus> {
    // The current status is read again because the transfer may have moved it on to "verifying"
    // since `base` was taken.
    auto now = LUMIVORA_TRY(get_update_status(context));
    now.download_bytes = announced;
    now.downloaded_bytes = counter.load();
    LUMIVORA_TRY(publish_update_status(context, update_status_with_error(now, failure.message(), std::nullopt)));
    return std::unexpected(std::move(failure));
  };
  if (!installer) return end_in_error(std::move(installer).error());

  // These carry the decision out of the callback, so publishing and the removal of the old file
  // happen after it returns.
  std::optional<std::string> refusal;
  std::optional<std::filesystem::path> replaced;
  auto recorded = context.state->checked_update.with([&](app_state::Held<CheckedUpdate>& slot) {
    // A check that ended during the transfer may have replaced or cleared the record. If 1.4.0 was
    // downloaded and the record now names 1.5.0, the file is removed and the download ends in an
    // error.
    auto* stored = slot.get();
    // A file no record names would only wait for the next start's tidy.
    if (!stored || stored->update.version != checked->update.version) {
      refusal = stored ? "The selected update changed while it was downloading"
                       : "The selected update is no longer available";
      std::error_code ignored;
      std::filesystem::remove(installer->path, ignored);
    } else {
      // The paths are compared so that the file just recorded is never the one deleted.
      if (stored->installer && stored->installer->path != installer->path) replaced = stored->installer->path;
      stored->installer = *installer;
    }
  });
  if (!recorded) return std::unexpected(std::move(recorded).error());
  if (refusal) return end_in_error(Failure(*refusal));
  // Removed only once the record names the new file, so the record does not point at a deleted
  // one. A failed removal does not fail the download.
  if (replaced) {
    std::error_code ignored;
    std::filesystem::remove(*replaced, ignored);
  }
  auto done = LUMIVORA_TRY(get_update_status(context));
  done.state = "downloaded";
  done.download_bytes = done.downloaded_bytes = installer->size;
  done = apply_verified_installer(std::move(done), *installer);
  LUMIVORA_TRY(publish_update_status(context, done));
  return done;
}

}  // namespace lumivora::updater
