/*
 * Words system errors and tells a machine short of resources from a problem with one file, either
 * by the error code or by trying to open descriptors.
 */
#include "platform/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace lumivora::platform {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

bool is_resource_shortage(int code) { return code == EMFILE || code == ENFILE || code == ENOMEM; }

bool few_descriptors_left() {
  // About what one import holds at once: the file, its thumbnail, the folders.
  constexpr std::size_t kFew = 8;
  std::array<int, kFew> probes;
  // Entries the loop does not reach stay at -1 and are skipped when closing.
  probes.fill(-1);
  bool short_of_room = false;
  for (int& fd : probes) {
    // The probes are held open together, since opening and closing one at a time would show just
    // one free place.
    fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) {
      short_of_room = errno == EMFILE || errno == ENFILE;
      break;
    }
  }
  for (int fd : probes)
    if (fd >= 0) ::close(fd);
  return short_of_room;
}

}  // namespace lumivora::platform
