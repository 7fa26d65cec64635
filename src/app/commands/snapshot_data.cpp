/*
 * Turns a snapshot's data URL into image bytes, with the cheap checks first: format, prefix and
 * text length come before any decoding, then the decoded size and the file signature. Base64
 * decoding is a function of its own that knows nothing about pictures.
 */
#include "commands/snapshot_data.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

bool starts_with_bytes(const std::vector<std::uint8_t>& data, std::initializer_list<std::uint8_t> signature) {
  return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
}

}  // namespace

Outcome<std::vector<std::uint8_t>> decode_canonical_base64(std::string_view text) {
  if (sodium_init() < 0) return fail("The Base64 decoder could not start");
  // Four characters hold at most three bytes; the extra 3 keep the buffer from being empty for an
  // empty text. Eight characters get 9 bytes of room for at most 6.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a stray character without failing, so the end has to
  // be compared with the end of the text.
  if (text.size() % 4 != 0 ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid base64");
  out.resize(written);
  return out;
}

Outcome<std::vector<std::uint8_t>> decode_snapshot_data(std::string_view data_url, std::string_view format) {
  if (format != "png" && format != "jpeg") return fail("Unsupported snapshot format.");
  const std::string prefix = format == "png" ? "data:image/png;base64," : "data:image/jpeg;base64,";
  if (!data_url.starts_with(prefix)) return fail("Snapshot data does not match its file format.");
  const std::string_view payload = data_url.substr(prefix.size());
  if (payload.size() > kMaxSnapshotBase64) return fail(kSnapshotTooLarge);
  auto bytes = decode_canonical_base64(payload);
  if (!bytes) return fail("Snapshot data is not valid base64.");
  // The text limit alone is not enough: 89478488 characters without padding decode to 67108866
  // bytes, two over the byte limit.
  if (bytes->empty() || bytes->size() > kMaxSnapshotBytes) return fail("Snapshot data is empty or larger than 64 MB.");
  const bool signed_right = format == "png"
                                ? starts_with_bytes(*bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})
                                : starts_with_bytes(*bytes, {0xFF, 0xD8, 0xFF});
  if (!signed_right) return fail("Snapshot data has an invalid image signature.");
  return bytes;
}

}  // namespace lumivora::commands
