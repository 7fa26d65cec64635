/*
 * Keeps each secret in a file of its own inside a folder private to the user, under a name derived
 * from the key. Writing prepares the folder, fills a temporary file and then swaps it into place,
 * so a reader finds the old value or the new one. Reading limits the size, requires UTF-8 and
 * wipes the buffer when it refuses the content. A missing file is a normal result for both reading
 * and removal.
 */
#include "secrets/secret_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "json/json.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"
#include "platform/atomic_replace.h"
#include "platform/os_error.h"
#include "secrets/secure_storage.h"

namespace lumivora::secrets {

using models::fail;

namespace {

// What failed, in words, then the system's own message.
constexpr const char* kFolderFailed = "The secure-storage folder could not be prepared: ";
constexpr const char* kWriteFailed = "The secret could not be saved: ";
constexpr const char* kReadFailed = "The secret could not be read: ";
constexpr const char* kRemoveFailed = "The secret could not be deleted: ";

// The default argument is evaluated at the call, so the short form must directly follow the failed
// call. Where cleanup comes between, the code is saved and passed in.
std::unexpected<Failure> os_failure(const char* what, int code = errno) {
  return fail(what + platform::os_error_text(code));
}

// Creates the folder (and its parents) and makes sure it is a real folder of
// this user that nobody else may enter.
Outcome<void> ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return os_failure(kFolderFailed, ec.value());
  // The last folder is made separately from its parents so that it has mode 0700 from the start.
  // An existing entry is accepted here and examined next.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(kFolderFailed);
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the folder is refused.
  if (::lstat(folder.c_str(), &st) != 0) return os_failure(kFolderFailed);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail("The secure-storage folder is not a private folder of this user");
  // The mask 077 selects the group and other bits: 0755 leaves 055 and is tightened, while 0700
  // leaves 0 and skips the chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return os_failure(kFolderFailed);
  return {};
}

// Writes all of `data` to `fd`, retrying short writes.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void wipe(std::string& text) {
  // sodium_memzero is not optimised away as a plain memset might be. It has to run before clear(),
  // which sets the size to 0.
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace

// Hashing gives a name of fixed length that is valid for any key, whatever characters it holds,
// and does not show the key in the folder.
std::filesystem::path secret_file_path(const std::filesystem::path& folder, const std::string& key) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return folder / (platform::hex_lower(digest) + ".secret");
}

Outcome<void> write_secret_file(const std::filesystem::path& folder, const std::string& key, const std::string& value) {
  if (auto ready = ensure_private_folder(folder); !ready) return ready;
  const auto final_path = secret_file_path(folder, key);
  // The temporary file lies in the same folder, hence on the same file system, as an atomic
  // replacement requires. The unique part keeps concurrent writers apart.
  const auto temp_path = folder / ("." + final_path.filename().string() + "." + platform::compact_uuid() + ".tmp");
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_failure(kWriteFailed);
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return os_failure(kWriteFailed, code);
  };
  // A write that returns 0 need not set errno, so EIO stands in when it is 0.
  if (!write_all(fd, value)) return abandon(errno ? errno : EIO);
  // The data must reach the disk before the file takes its final name; otherwise a crash could
  // leave that name on incomplete content.
  if (::fsync(fd) != 0) return abandon(errno);
  // This path does not use abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp_path.c_str());
    return os_failure(kWriteFailed, code);
  }
  auto placed = platform::replace_file_atomically(temp_path.string(), final_path.string());
  if (!placed) {
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(placed).error().prefixed(kWriteFailed));
  }
  return {};
}

Outcome<std::optional<std::string>> read_secret_file(const std::filesystem::path& folder, const std::string& key) {
  const auto path = secret_file_path(folder, key);
  // O_NONBLOCK keeps the open from waiting on a named pipe, which the regular-file check then
  // refuses.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return os_failure(kReadFailed);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Secure storage contained invalid text");
  }
  // One byte past the limit tells an oversized file from a full one.
  std::string text(kMaxSecretBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      wipe(text);
      return os_failure(kReadFailed, code);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kMaxSecretBytes) {
    wipe(text);
    return fail("Secure storage contained an oversized value");
  }
  // Removes the unused zero fill, so the returned text has the file's exact length.
  text.resize(got);
  if (!platform::is_valid_utf8(text)) {
    wipe(text);
    return fail("Secure storage contained invalid text");
  }
  return std::optional<std::string>(std::move(text));
}

Outcome<void> remove_secret_file(const std::filesystem::path& folder, const std::string& key) {
  const auto path = secret_file_path(folder, key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_failure(kRemoveFailed);
  return {};
}

// Prints one JSON line to stderr, once per process: later calls stay silent even with another
// folder or reason.
void announce_unencrypted_fallback(const std::filesystem::path& folder, const std::string& reason) {
  static std::once_flag once;
  std::call_once(once, [&] {
    json::Value line = json::Value::object();
    line["event"] = "secure-storage-unencrypted";
    line["status"] = "warning";
    line["error"] = "No Secret Service is available (" + reason +
                    "); sign-in secrets are kept NOT encrypted, in files only this user can read, in " +
                    folder.string();
    const std::string text = json::write_json(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  });
}

}  // namespace lumivora::secrets
