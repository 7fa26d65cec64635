#include "photo_engine/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumivora::photo_engine {
namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes from the start; the count read, or -1 with errno.
ssize_t read_fully(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

EngineResult<SourceFile> SourceFile::read(const std::string& path) {
  if (path.empty()) return engine_failure("The path is empty");
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return engine_failure(std::strerror(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return engine_failure(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return engine_failure("Not a regular file");
  if (info.st_size == 0) return engine_failure("The file is empty");
  const auto size = static_cast<std::size_t>(info.st_size);
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  const ssize_t got = read_fully(file.fd, data.get(), size);
  if (got < 0) return engine_failure(std::strerror(errno));
  if (static_cast<std::size_t>(got) != size) return engine_failure("The file changed while it was read");
  return SourceFile(std::move(data), size);
}

}  // namespace lumivora::photo_engine
