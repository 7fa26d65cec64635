#pragma once
// Names of the files written for the user: cleaned suggestions, free names in
// a chosen folder, and the check of a photo path opened from outside the
// library.
#include <expected>
#include <string>
#include <string_view>

#include "models/failure.h"

namespace lumivora::commands {

inline constexpr std::size_t kMaxStemCharacters = 120;

// The cleaned stem of `suggested`, ".", `extension`; `default_stem` when
// nothing is left of the suggestion.
std::string sanitize_export_file_name(std::string_view suggested, std::string_view extension,
                                      std::string_view default_stem);
// "png" -> ".png", "jpeg" -> ".jpg"; anything else is refused.
Outcome<std::string> snapshot_file_name(std::string_view suggested, std::string_view format);
// `folder`/`name`, or the first free "stem N.ext" for N from 2 to 9999.
Outcome<std::string> unique_output_path(const std::string& folder, const std::string& name);
// Checks the text only; the disk is not looked at.
Outcome<std::string> validate_open_single_path(const std::string& path);

}  // namespace lumivora::commands
