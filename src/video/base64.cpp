/*
 * Encodes bytes as Base64 text with libsodium.
 */
#include "video/base64.h"

#include <sodium.h>

namespace lumivora::video {

std::string base64_encode(ByteView bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  // The computed length includes it: 3 input bytes give 5, cut to 4 here.
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace lumivora::video
