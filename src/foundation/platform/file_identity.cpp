/*
 * Identifies a file by its file system number and inode number, both read through one open
 * descriptor so that they describe the same file even if the path is replaced meanwhile. Folders
 * are refused with the system's own text.
 */
#include "platform/file_identity.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace lumivora::platform {

using models::fail;

namespace {
std::uint64_t fsid_value(const fsid_t& id) {
  std::uint32_t halves[2];
  static_assert(sizeof(halves) == sizeof(id));
  std::memcpy(halves, &id, sizeof(halves));
  // The second word becomes the upper half: halves of 1 and 2 give 2 * 2^32 + 1 = 8589934593.
  return (static_cast<std::uint64_t>(halves[1]) << 32) | halves[0];
}
}  // namespace

Outcome<FileIdentity> file_identity(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  auto volume = ok ? volume_serial_of(fd) : fail(std::strerror(errno));
  ::close(fd);
  if (!volume) return std::unexpected(std::move(volume).error());
  if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
  FileIdentity identity;
  identity.volume_serial = *volume;
  identity.file_index = static_cast<std::uint64_t>(st.st_ino);
  // A zero in either number leaves the identity unknown while the call still succeeds, so callers
  // have to check this flag before comparing.
  identity.known = identity.volume_serial != 0 && identity.file_index != 0;
  return identity;
}

Outcome<std::uint64_t> volume_serial_of(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return fail(std::strerror(errno));
  return fsid_value(fs.f_fsid);
}

}  // namespace lumivora::platform
