/*
 * Reads bytes at given offsets from a file descriptor or from memory. In both classes read_exact
 * calls read_some and turns a short count into kUnexpectedEnd. A FileSource owns its descriptor: a
 * move leaves -1 in the source, which the destructor skips, so a descriptor is closed once.
 */
#include "video/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::video {

using models::fail;

namespace {
std::string errno_text() { return std::strerror(errno); }
}  // namespace

Outcome<FileSource> FileSource::open(const std::filesystem::path& path) { return open(path, 0); }

Outcome<FileSource> FileSource::open(const std::filesystem::path& path, int extra_flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
  if (fd < 0) return fail(errno_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Taken before close, which may change errno.
    std::string message = errno_text();
    ::close(fd);
    return fail(message);
  }
  return FileSource(fd, static_cast<std::uint64_t>(st.st_size));
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    length_ = other.length_;
  }
  return *this;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<std::size_t> FileSource::read_some(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may deliver less than asked, so the loop carries on from `done`.
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal interrupted the call before it read anything; the same read is tried again.
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Outcome<void> FileSource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
  auto n = LUMIVORA_TRY(read_some(offset, out));
  if (n != out.size()) return fail(kUnexpectedEnd);
  return {};
}

Outcome<std::size_t> MemorySource::read_some(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Also keeps the subtraction below from wrapping. With 10 bytes held, offset 8 and room for 4, 2
  // are copied.
  if (offset >= bytes_.size()) return 0;
  std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
  return n;
}

Outcome<void> MemorySource::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
  auto n = read_some(offset, out);
  // Needs no test for failure, as read_some above has no failing path.
  if (*n != out.size()) return fail(kUnexpectedEnd);
  return {};
}

}  // namespace lumivora::video
