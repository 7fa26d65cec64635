#pragma once

#include <expected>
#include <string>
#include "models/failure.h"

namespace lumivora::platform {

// 64 lower-case hex digits of the file's SHA-256, read through a 1 MiB buffer.
Outcome<std::string> hash_file_sha256(const std::string& path);

}  // namespace lumivora::platform
