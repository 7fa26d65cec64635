/*
 * Streams a file through libsodium's incremental SHA-256, so memory use stays the same whatever
 * the file's size, and returns the digest as hex text or the system's error text.
 */
#include "platform/file_digest.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/text_encoding.h"
#include "platform/os_error.h"

namespace lumivora::platform {

using models::fail;

Outcome<std::string> hash_file_sha256(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(platform::os_error_text(errno));
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal may interrupt the read before it delivers data; nothing was hashed, so trying again
    // is correct.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return fail(platform::os_error_text(code));
    }
    // Zero marks the end of the file; an empty file gets here at once and yields the digest of no
    // bytes.
    if (n == 0) break;
    crypto_hash_sha256_update(&h, buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&h, digest);
  return hex_lower(digest);
}

}  // namespace lumivora::platform
