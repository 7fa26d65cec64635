/*
 * Opens a regular file, notes its size and reads its first bytes, then serves reads at any offset
 * or the whole content from memory. The size seen at opening bounds each later read, so a file
 * that grows is cut there and one that shrinks gives an error. Both the head and the whole file
 * are fetched through read_at.
 */
#include "photo_engine/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumivora::photo_engine {
namespace {

constexpr std::size_t kHeadBytes = 64;
constexpr const char* kChanged = "The file changed while it was read";

}  // namespace

EngineResult<SourceFile> SourceFile::open(const std::string& path) {
  if (path.empty()) return engine_failure("The path is empty");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return engine_failure(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, so the fstat error is saved first.
    const int error = errno;
    ::close(fd);
    return engine_failure(std::strerror(error));
  }
  // Built before the checks below so that its destructor closes the descriptor on every early
  // return.
  SourceFile file(fd, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
  if (!S_ISREG(info.st_mode)) return engine_failure("Not a regular file");
  if (info.st_size == 0) return engine_failure("The file is empty");
  file.head_size_ = std::min(kHeadBytes, file.size_);
  file.head_ = std::make_unique_for_overwrite<std::uint8_t[]>(file.head_size_);
  auto head = file.read_at(0, {file.head_.get(), file.head_size_});
  if (!head) return std::unexpected(head.error());
  return file;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

EngineResult<std::size_t> SourceFile::read_at(std::size_t offset, std::span<std::uint8_t> out) const {
  // With size 100, offset 90 and a 64-byte buffer this is 10. An offset at or past the end gives 0
  // and keeps the subtraction from wrapping.
  const std::size_t wanted = offset >= size_ ? 0 : std::min(out.size(), size_ - offset);
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::pread(fd_, out.data() + done, wanted - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return engine_failure(std::strerror(errno));
    if (n == 0) return engine_failure(kChanged);
    done += static_cast<std::size_t>(n);
  }
  return done;
}

EngineResult<std::span<const std::uint8_t>> SourceFile::whole() {
  if (!whole_) {
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
    auto got = read_at(0, {data.get(), size_});
    if (!got) return std::unexpected(got.error());
    // Stored only after a complete read, so a failed call leaves nothing cached and the next one
    // tries again.
    whole_ = std::move(data);
  }
  return std::span<const std::uint8_t>(whole_.get(), size_);
}

}  // namespace lumivora::photo_engine
