#pragma once
// Files of a tour folder: scene picture names, writing without half-written
// readers, digests, and the saved publish record.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "models/failure.h"

namespace lumivora::tour {

std::string scene_picture_name(std::uint64_t row);    // "scene-N.jpg"
std::string scene_thumbnail_name(std::uint64_t row);  // "scene-N-thumb.jpg"
// Photo-scheme URLs of a scene, versioned by the picture's digest.
std::string scene_picture_url(std::string_view tour_id, std::uint64_t row, std::string_view sha256);
std::string scene_thumbnail_url(std::string_view tour_id, std::uint64_t row, std::string_view sha256);

std::string sha256_hex(std::span<const std::uint8_t> bytes);
// Written as the target with the extension "partial", then renamed over it;
// the temporary file never stays behind.
Outcome<void> write_file_replacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
// False when the file or its tour folder is a symbolic link: only what the
// program wrote there is ever read or served, never what a link points at.
bool is_plain_tour_file(const std::filesystem::path& path);
// The whole file, refused (like a missing one) when it is not a plain tour file.
Outcome<std::string> read_whole_file(const std::filesystem::path& path);

// "publish.json" of a tour folder, when it reads as a JSON object.
std::optional<json::Value> read_publish_json(const std::filesystem::path& folder);

}  // namespace lumivora::tour
