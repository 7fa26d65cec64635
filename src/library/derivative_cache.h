#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/failure.h"

namespace lumivora::library {

inline constexpr std::string_view kEngineIdentifier = "wic-direct2d-auto-v1";

// "jpeg", "png", "webp", "heic", "heif" or "insp" by extension (any case).
std::optional<std::string> photo_format_from_path(std::string_view path);

// photo id + "-" + variant + "-" + 16 hex digits of SHA-256(input + engine id) + ".jpg".
std::string derivative_cache_key(std::string_view photo_id, std::string_view input, std::string_view variant);

// photo id + "-edit-r" + revision + "-" + variant + "-" + 16 hex digits + "." + extension.
std::string edited_derivative_cache_key(std::string_view photo_id, std::string_view input, std::uint64_t revision,
                                        std::string_view engine_version, std::string_view variant,
                                        std::string_view extension);

// "." + name + "." + compact uuid + ".tmp" beside `target`; nothing when the
// target has no file name.
std::optional<std::string> render_temporary_path(const std::string& target);

// Deletes the least recently accessed files of `folder` until its total size
// fits `limit`, never `kept_name`. Hidden ".tmp" files, folders and links are
// neither counted nor deleted. Answers the deleted names, oldest first.
Outcome<std::vector<std::string>> prune_cache_dir(const std::string& folder, std::uint64_t limit,
                                                  const std::optional<std::string>& kept_name);

// Marks a cache file as used now. Pruning orders by access time, which
// relatime and noatime mounts do not keep up to date by themselves. The time
// is written later, with others: at most a few seconds on, before any pruning
// reads times, and at exit. A newer time already on the file is kept.
void record_cache_access(const std::string& path);
// The same for a caller that must not wait on the disk: answers true when a
// batch is due, for write_recorded_cache_accesses() to run where waiting is
// allowed (at the program's end it is written here, at once).
bool record_cache_access_later(const std::string& path);

// Writes the access times recorded so far to their files.
void write_recorded_cache_accesses();

}  // namespace lumivora::library
