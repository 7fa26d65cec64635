/*
 * Names, addresses, writes and reads the files of a tour folder. Writing goes through a second
 * file that is renamed over the target, so a reader finds the old content or the new, not a
 * half-written mix. Reading refuses symbolic links, and read_publish_json() builds on it to answer
 * only a record that parses to an object.
 */
#include "tour/scene_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "catalog/photo_record.h"
#include "json/json.h"
#include "models/failure.h"
#include "platform/text_encoding.h"

namespace lumivora::tour {

using models::fail;

namespace fs = std::filesystem;

std::string scene_picture_name(std::uint64_t row) { return "scene-" + std::to_string(row) + ".jpg"; }
std::string scene_thumbnail_name(std::uint64_t row) { return "scene-" + std::to_string(row) + "-thumb.jpg"; }

std::string scene_picture_url(std::string_view tour_id, std::uint64_t row, std::string_view sha256) {
  // The first 12 hex digits of the hash go into the address, so a changed picture gets a new one
  // and a cached copy is not shown for it.
  return catalog::photo_protocol_url("tour/" + std::string(tour_id) + "/" + scene_picture_name(row) +
                                     "?v=" + std::string(sha256.substr(0, 12)));
}

std::string scene_thumbnail_url(std::string_view tour_id, std::uint64_t row, std::string_view sha256) {
  return catalog::photo_protocol_url("tour/" + std::string(tour_id) + "/" + scene_thumbnail_name(row) +
                                     "?v=" + std::string(sha256.substr(0, 12)));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return platform::hex_lower(digest);
}

Outcome<void> write_file_replacing(const fs::path& target, std::span<const std::uint8_t> bytes) {
  fs::path partial = target;
  // "publish.json" is written as "publish.partial" in the same folder, which keeps the rename
  // within one file system.
  partial.replace_extension("partial");
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    // A write may take only part: after 10 of 25 bytes the next starts at byte 10 with 15 left.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in for it.
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the target's name does not stand for content
  // that never reached the disk.
  if (!error && ::fsync(fd) != 0) error = errno;
  // Closed even after an error, but the first error is the one reported.
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(partial.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(partial.c_str());
    return fail(std::strerror(error));
  }
  return {};
}

bool is_plain_tour_file(const fs::path& path) {
  for (const fs::path& entry : {path, path.parent_path()}) {
    struct stat st {};
    // lstat looks at the link itself, not at what it points to. A path that doesn't exist passes
    // here and fails when it is opened.
    if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

Outcome<std::string> read_whole_file(const fs::path& path) {
  if (!is_plain_tour_file(path)) return fail(std::strerror(ELOOP));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return fail("The file can't be read");
  return bytes;
}

std::optional<json::Value> read_publish_json(const fs::path& folder) {
  auto text = read_whole_file(folder / "publish.json");
  // Missing, unreadable and malformed records all answer empty, so callers can't tell them apart.
  if (!text) return std::nullopt;
  auto parsed = json::parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace lumivora::tour
