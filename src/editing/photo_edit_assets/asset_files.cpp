/*
 * Turns incoming picture data into checked PNG bytes, derives the names under which an asset is
 * stored and shown, and puts the bytes on disk. Both PNG paths follow one order: byte or text
 * length, header, pixel count, a grant from the shared decode budget, then the decode. Writing
 * goes through a staging file that is flushed before it replaces the destination. Each step
 * reports failure through its result, and a failed write leaves the destination to its previous
 * content unless the replacement itself had begun.
 */
#include "photo_edit_assets/asset_files.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "json/time_text.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_edit_assets/decode_budget.h"
#include "platform/atomic_replace.h"

namespace lumivora::photo_edit_assets {
namespace {

using models::fail;

std::string system_error() { return std::strerror(errno); }

// RFC 4648 with canonical padding, no stray bits and no white space.
Outcome<std::vector<std::uint8_t>> decode_strict_base64(std::string_view text) {
  // Room for every full group of four characters plus one more group: 8 characters reserve 9 bytes
  // and need at most 6. The real length is set after decoding.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure. With an end pointer the decoder can stop early and still succeed; comparing it with
  // the end of the text refuses anything left over.
  const bool decoded = sodium_init() >= 0 &&
                       sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                                         sodium_base64_VARIANT_ORIGINAL) == 0 &&
                       end == text.data() + text.size();
  if (!decoded) return fail("The generated edit asset is not valid base64");
  out.resize(written);
  return out;
}

// One write may take only part of the bytes, so the span shrinks until it is empty. An interrupted
// call is repeated; no progress counts as failure.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Four bytes per pixel, computed in 64 bits from the first factor: 8192 x 8192 gives 268,435,456.
std::uint64_t rgba_bytes(const photo_composition::PngHeader& header) {
  return std::uint64_t{header.width} * header.height * 4;
}

bool is_trimmed_edge(char c) { return c == '.' || c == '-'; }

}  // namespace

bool is_edit_asset_kind(std::string_view kind) { return kind == "generated" || kind == "mask" || kind == "markup"; }

Outcome<photo_composition::PngHeader> check_png_asset(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxAssetBytes) return fail(kAssetTooLarge);
  auto header = photo_composition::read_png_header(bytes);
  if (!header) return fail(kAssetNotPng);
  if (header->width == 0 || header->height == 0 || std::uint64_t{header->width} * header->height > kMaxAssetPixels)
    return fail(kAssetDimensions);
  // The grant needs a name: an unnamed one would end with this statement and return its bytes
  // before the decode. The pixel limit above keeps each request within half the budget.
  const auto grant = asset_decode_budget().reserve(rgba_bytes(*header));
  if (!photo_composition::decode_png_rgba(bytes)) return fail(kAssetNotPng);
  return header;
}

Outcome<std::vector<std::uint8_t>> png_from_data_url(std::string_view data_url) {
  if (!data_url.starts_with(kPngDataUrlPrefix)) return fail("Generated edit assets must be PNG data URLs");
  const std::string_view payload = data_url.substr(kPngDataUrlPrefix.size());
  // Tested on the text, before the decoder allocates its output.
  if (payload.size() > kMaxDataUrlBase64) return fail("The generated edit asset is larger than 32 MB");
  auto bytes = LUMIVORA_TRY(decode_strict_base64(payload));
  auto header = photo_composition::read_png_header(bytes);
  if (!header) return fail("The generated edit asset is not a valid PNG");
  if (header->width == 0 || header->height == 0 || std::uint64_t{header->width} * header->height > kMaxAssetPixels)
    return fail(kAssetDimensions);
  const auto grant = asset_decode_budget().reserve(rgba_bytes(*header));
  // Declared after the grant and so destroyed before it; the pixels are freed before their bytes
  // return to the budget, and encoding still happens under the grant.
  auto image = photo_composition::decode_png_rgba(bytes);
  if (!image) return fail("The generated edit asset is not a valid PNG");
  return photo_composition::encode_rgba_png(*image);
}

std::string asset_file_name(std::string_view name) {
  std::string_view stem = name;
  // For a name of white space only, npos + 1 is 0 and the view is empty. The trimmed view serves
  // to find the suffix: "a.png " gives the stem "a". The match is case-sensitive, so "Sky.PNG"
  // keeps its ending and gains another.
  const std::string_view trimmed = name.substr(0, name.find_last_not_of(" \t\n\v\f\r") + 1);
  if (trimmed.ends_with(".png")) stem = trimmed.substr(0, trimmed.size() - 4);
  std::string filtered;
  platform::filter_edit_file_name(stem, filtered);
  std::string_view kept = platform::trim_unicode_whitespace(filtered);
  while (!kept.empty() && is_trimmed_edge(kept.front())) kept.remove_prefix(1);
  while (!kept.empty() && is_trimmed_edge(kept.back())) kept.remove_suffix(1);
  return (kept.empty() ? std::string("Edit asset") : std::string(kept)) + ".png";
}

// Equal pictures share the checksum part; the id keeps their files apart. A checksum shorter than
// 24 characters is used whole.
std::string stored_asset_name(std::string_view checksum, std::string_view id) {
  return std::string(checksum.substr(0, 24)) + "-" + std::string(id) + ".png";
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return platform::hex_lower(digest);
}

Outcome<void> write_asset_file(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes) {
  // In the destination's own folder, because a rename is atomic only within one file system.
  const std::filesystem::path staging = destination.parent_path() / ("." + platform::new_uuid() + ".staging");
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(system_error());
  // Errors are kept here instead of returned at once, so that the descriptor is closed on each
  // path.
  std::optional<Failure> failure;
  // Flushed before the move, so the destination does not come to name data that has not reached
  // the disk. The error text is taken before another call can change errno.
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) failure = Failure(system_error());
  if (!failure) {
    auto moved = platform::replace_file_atomically(staging.string(), destination.string());
    if (!moved) failure = std::move(moved).error();
  }
  ::close(fd);
  if (!failure) return {};
  // The error code overload does not throw, and the first failure remains the one reported.
  std::error_code ignored;
  std::filesystem::remove(staging, ignored);
  return std::unexpected(std::move(*failure));
}

std::string now_rfc3339() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Floor rather than truncation keeps the remainder non-negative: -0.25 s becomes -1 s and
  // 750,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return json::rfc3339_from_unix(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
}

}  // namespace lumivora::photo_edit_assets
