#pragma once
// Path checks and path text of the catalog's files and folders.
#include <expected>
#include <string>

#include "models/failure.h"

namespace lumivora::catalog {

// The canonical (realpath) form of an existing path, or the system's error text.
Outcome<std::string> canonical_path(const std::string& path);
// Succeeds with the canonical form of `path` when it lies strictly inside `folder`.
Outcome<std::string> ensure_path_inside_folder(const std::string& folder, const std::string& path);
// The canonical path of an existing regular file.
Outcome<std::string> resolve_existing_photo_path(const std::string& path);
// Paths are bytes on Linux; a path that is not UTF-8 has no text form.
Outcome<std::string> path_to_unicode_string(const std::string& path);

bool is_regular_file(const std::string& path);  // following links
bool is_regular_file_not_link(const std::string& path);
bool is_directory(const std::string& path);
std::string join_path(const std::string& folder, const std::string& name);
std::string parent_folder(const std::string& path);  // "" when there is none
std::string last_component(const std::string& path);

}  // namespace lumivora::catalog
