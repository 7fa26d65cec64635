#pragma once
#include <string>

#include "video/byte_order.h"

namespace lumivora::video {

// Standard Base64 (RFC 4648 alphabet) with padding.
std::string base64_encode(ByteView bytes);

}  // namespace lumivora::video
