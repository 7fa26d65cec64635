#pragma once
#include <expected>
#include <string>
#include "models/failure.h"

namespace lumivora::platform {

// `path` made absolute against the current folder, lexically normalised
// (no link resolution). Refuses the empty path and paths holding a NUL byte.
Outcome<std::string> absolute_path(const std::string& path);

// True when `child` is `folder` itself or lies below it, comparing whole path
// components ("/a/bc" is not inside "/a/b"). Both must be absolute and normalised.
bool path_is_within(const std::string& child, const std::string& folder);

}  // namespace lumivora::platform
