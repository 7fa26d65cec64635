/*
 * Draws tokens from libsodium's random generator and compares two of them byte by byte.
 */
#include "shell/token.h"

#include <sodium.h>

namespace lumivora::shell {

std::string make_launch_token() {
  // An empty string tells the caller that libsodium could not start.
  if (sodium_init() < 0) return {};
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace lumivora::shell
