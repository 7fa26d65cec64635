/*
 * Writes files for the user by filling a fresh, exclusively created file and removing it again if
 * a step fails. The content comes from a FileFill, a function that writes to an open descriptor,
 * so the same flush, close and cleanup serve copies of files and bytes in memory. One path then
 * renames the finished file over the destination, while the other creates it directly under a free
 * name. The JSON answer naming a folder and its files is also built here.
 */
#include "commands/saved_file_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "commands/file_names.h"
#include "json/json.h"
#include "platform/atomic_replace.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

using Done = Outcome<void>;

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting a failed close (the last write-back error).
  Done close() {
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again after the
    // system has handed it to another file.
    fd_ = -1;
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
  }

 private:
  int fd_;
};

// Goes on until all bytes are out, as write may take only a part: of 10 bytes, 4 accepted leave a
// span of 6. A result of zero sets no errno, so it is reported as EIO.
Done write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error(n < 0 ? errno : EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Fills, flushes and closes a fresh file; removes it when any step fails.
Done fill_new_file(Fd& fd, const std::string& path, const FileFill& fill) {
  Done done = fill(fd.get());
  if (done && ::fsync(fd.get()) != 0) done = fail(os_error(errno));
  // The close runs even after a failure, but its error counts only when the earlier steps
  // succeeded, so the caller sees the first cause.
  if (auto closed = fd.close(); done && !closed) done = closed;
  if (!done) ::unlink(path.c_str());
  return done;
}

}  // namespace

json::Written<SavedPhotoFolder> write_saved_photo_folder(const std::string& folder,
                                                         const std::vector<std::string>& files) {
  // Written by hand: the keys keep this order.
  json::Value list = json::Value::array();
  for (const auto& f : files) list.push_back(platform::utf8_lossy(f));
  return json::Written<SavedPhotoFolder>("{\"folder\":" + json::write_json(json::Value(platform::utf8_lossy(folder))) +
                                         ",\"files\":" + json::write_json(list) + "}");
}

FileFill copy_of_file(const std::string& source) {
  return [source](int out) -> Done {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(os_error(errno));
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error(errno));
      if (n == 0) return {};
      if (auto written = write_all(out, std::span(buffer.data(), static_cast<std::size_t>(n))); !written)
        return written;
    }
  };
}

// The bytes are borrowed, not copied, so they must outlive the returned function; copy_of_file by
// contrast holds its own copy of the path.
FileFill bytes_fill(std::span<const std::uint8_t> bytes) {
  return [bytes](int out) { return write_all(out, bytes); };
}

Done copy_file_into_place(const std::string& source, const std::string& destination) {
  const std::string temporary = platform::temporary_sibling(destination);
  Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return fail(os_error(errno));
  if (auto filled = fill_new_file(out, temporary, copy_of_file(source)); !filled) return filled;
  auto replaced = platform::replace_file_atomically(temporary, destination);
  if (!replaced) ::unlink(temporary.c_str());
  return replaced;
}

Outcome<std::string> create_unique_file(const std::string& folder, const std::string& name, const FileFill& fill) {
  // Each taken name found at creation moves the search on; the bound only
  // stops a folder that keeps filling up under us.
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto target = unique_output_path(folder, name);
    if (!target) return target;
    // O_EXCL closes the gap between choosing the name and creating it: a file that appeared in
    // between gives EEXIST, and the search starts again.
    Fd out(::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0 && errno == EEXIST) continue;
    if (out.get() < 0) return fail(os_error(errno));
    LUMIVORA_TRY(fill_new_file(out, *target, fill));
    return target;
  }
  return fail(os_error(EEXIST));
}

}  // namespace lumivora::commands
