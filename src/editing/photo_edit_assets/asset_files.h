#pragma once
// The pieces of saving an edit asset that need no session: the PNG checks,
// the stored name and display name, the write through an exclusive staging
// file, and the two small texts every removal operation carries (the SHA-256
// of a JSON value and the current time).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "models/failure.h"
#include "photo_composition/png_codec.h"

namespace lumivora::photo_edit_assets {

inline constexpr std::size_t kMaxAssetBytes = 33'554'432;     // 32 MiB
inline constexpr std::uint64_t kMaxAssetPixels = 67'108'864;  // 8192 x 8192
inline constexpr std::size_t kMaxDataUrlBase64 = 44'739'246;
inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

inline constexpr std::string_view kAssetTooLarge = "The edit asset is empty or larger than 32 MB";
inline constexpr std::string_view kAssetNotPng = "The edit asset is not a valid PNG";
inline constexpr std::string_view kAssetDimensions = "The edit asset dimensions are empty or too large";

// "generated", "mask" or "markup", exactly.
bool is_edit_asset_kind(std::string_view kind);

// Byte count, PNG header, pixel count, then the whole picture decodes; the
// size of the picture or the first refusal. Sizes are checked on the header,
// before any pixel memory is claimed.
Outcome<photo_composition::PngHeader> check_png_asset(std::span<const std::uint8_t> bytes);

// A PNG data URL of the front end, normalised to an 8-bit RGBA PNG.
Outcome<std::vector<std::uint8_t>> png_from_data_url(std::string_view data_url);

// The name shown for an asset: stem without a trailing ".png", at most 120
// characters with / : \ and control characters as "-", trimmed of white
// space, dots and hyphens, "Edit asset" when nothing is left, then ".png".
std::string asset_file_name(std::string_view name);

// First 24 digits of the checksum, "-", the id, ".png".
std::string stored_asset_name(std::string_view checksum, std::string_view id);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Writes the bytes to "." + uuid + ".staging" in the destination's folder
// (created exclusively, flushed) and moves it over the destination. On
// failure the staging file is gone and the error is the system's text.
Outcome<void> write_asset_file(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes);

// SHA-256 of the compact JSON text of `value`, 64 lower-case hex digits.
template <class T>
std::string json_sha256_hex(const T& value) {
  const std::string text = json::write_json(value);
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The current UTC time in RFC 3339 form, a fraction only when not zero.
std::string now_rfc3339();

}  // namespace lumivora::photo_edit_assets
