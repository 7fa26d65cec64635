/*
 * Maps a regular, non-empty file read-only and ties the mapping to one owning object. The
 * descriptor is closed before open returns, since a mapping outlives it. Moving hands the mapping
 * over and leaves the source empty, so it is unmapped once.
 */
#include "photo_engine/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace lumivora::photo_engine {

EngineResult<MappedFile> MappedFile::open(const std::string& path) {
  if (path.empty()) return engine_failure("The path is empty");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return engine_failure(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return engine_failure(std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return engine_failure("Not a regular file");
  }
  // mmap refuses a length of zero, so an empty file gets its own message.
  if (info.st_size == 0) {
    ::close(fd);
    return engine_failure("The file is empty");
  }
  void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return engine_failure(std::strerror(error));
  return MappedFile(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(info.st_size));
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap the pages and keep the stale pointer.
  if (this != &other) {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace lumivora::photo_engine
