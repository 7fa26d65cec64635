/*
 * Replaces files so that readers of the destination name see either the old content or the new.
 * The order carries the guarantee: the data is flushed first, then the rename switches the name,
 * then the parent folder is flushed so that the rename itself lasts. A failure of that last flush
 * is reported although the new file is already in place.
 */
#include "platform/atomic_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace lumivora::platform {

using models::fail;

namespace {

std::string os_error(int code) { return std::strerror(code); }

// A bare file name has no parent, and an empty path could not be opened, so it becomes the current
// folder.
std::string parent_folder(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

Outcome<void> fsync_path(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  int rc = ::fsync(fd);
  // Saved at once, because close may overwrite errno.
  int saved = errno;
  ::close(fd);
  // Some file systems refuse fsync on folders; the rename itself already happened.
  if (rc != 0 && saved != EINVAL && saved != EROFS) return fail(os_error(saved));
  return {};
}

}  // namespace

std::string temporary_sibling(const std::string& destination) {
  // The process id, a random number drawn once per process and a counter keep names apart between
  // processes, runs and threads.
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%08x-%u", static_cast<int>(::getpid()), salt, counter.fetch_add(1));
  auto name = std::filesystem::path(destination).filename().string();
  // The leading dot hides the file from plain listings. Staying in the destination's folder keeps
  // the later rename on one file system, which rename requires.
  return (std::filesystem::path(parent_folder(destination)) / ("." + name + suffix)).string();
}

Outcome<void> replace_file_atomically(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty()) return fail("cannot make an empty path absolute");
  if (auto flushed = fsync_path(source, O_RDONLY); !flushed) return flushed;
  if (::rename(source.c_str(), destination.c_str()) != 0) return fail(os_error(errno));
  return fsync_path(parent_folder(destination), O_RDONLY | O_DIRECTORY);
}

Outcome<void> write_file_atomically(const std::string& destination, std::span<const unsigned char> bytes) {
  const std::string temp = temporary_sibling(destination);
  // O_EXCL makes the open fail if the name exists, so another file is not overwritten.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(os_error(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return fail(os_error(saved));
  }
  if (::rename(temp.c_str(), destination.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return fail(os_error(saved));
  }
  return fsync_path(parent_folder(destination), O_RDONLY | O_DIRECTORY);
}

}  // namespace lumivora::platform
