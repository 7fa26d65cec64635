#pragma once
// UTF-8 helpers for texts found inside camera files.
#include <optional>
#include <string>
#include <string_view>

#include "video/byte_order.h"

namespace lumivora::video {

bool is_valid_utf8(ByteView bytes);
// Invalid sequences become U+FFFD.
std::string lossy_utf8(ByteView bytes);
std::string ascii_lower(std::string_view text);
// Trims Unicode white space (the White_Space property) from both ends of valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);
// The bytes as text when valid UTF-8, trimmed; nullopt when invalid or empty after trimming.
std::optional<std::string> trimmed_text(ByteView bytes);

}  // namespace lumivora::video
