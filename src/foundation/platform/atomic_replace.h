#pragma once
#include <expected>
#include <span>
#include <string>
#include "models/failure.h"

namespace lumivora::platform {

// Moves `source` over `destination` in one step: after success the destination
// holds the source's bytes and the source name is gone. Both must be on one
// file system (write the source next to the destination). The source's data
// and the folder entry are flushed, so a crash leaves either file whole.
Outcome<void> replace_file_atomically(const std::string& source, const std::string& destination);

// Writes `bytes` to a temporary file beside `destination`, flushes it and
// renames it into place; a failure removes the temporary file and leaves any
// earlier destination untouched.
Outcome<void> write_file_atomically(const std::string& destination, std::span<const unsigned char> bytes);

// A unique temporary name in the folder of `destination` (not created).
std::string temporary_sibling(const std::string& destination);

}  // namespace lumivora::platform
