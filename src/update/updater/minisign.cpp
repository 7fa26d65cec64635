/*
 * Reads minisign public keys and signatures and verifies a byte stream against them with
 * libsodium. Both readers walk the text line by line, decode the base64 lines and cut the bytes at
 * fixed positions. StreamVerifier hashes the content as it arrives through update. finish is
 * called once, after the last update, and only its success vouches for the content and the trusted
 * comment.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <optional>

#include "models/failure.h"

namespace lumivora::updater {

using models::fail;

namespace {

// "=" yields -1 like any foreign character, so padding inside the text is rejected.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Moves rest past the line it returns. A last line without a newline leaves rest empty, which the
// readers take as the end of the text.
std::string_view first_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Drops the decoder's message: the readers turn a failure into an empty vector, which then fails
// their length check.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view text) {
  auto bytes = decode_base64_standard(trimmed(text));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

Outcome<std::vector<std::uint8_t>> decode_base64_standard(std::string_view text) {
  // At most two "=" count as padding; a third stays among the symbols and is refused there.
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view symbols = text.substr(0, text.size() - pad);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (symbol_value(static_cast<unsigned char>(symbols[i])) < 0)
      return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(symbols[i])) + ", offset " +
                  std::to_string(i) + ".");
  // One leftover symbol carries only 6 bits, too few for a byte.
  if (symbols.size() % 4 == 1) return fail("Invalid input length: " + std::to_string(text.size()));
  const std::size_t needed_pad = symbols.size() % 4 == 0 ? 0 : 4 - symbols.size() % 4;
  if (pad != needed_pad) return fail("Invalid padding");
  std::vector<std::uint8_t> out;
  out.reserve(symbols.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : symbols) {
    // Old bits may run off the top of acc, since only the lowest bits are still unread. "QQ=="
    // gives 16 and 16, so acc is 1040 and 1040 >> 4 = 65 is the byte.
    acc = (acc << 6) | static_cast<std::uint32_t>(symbol_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // Unused low bits must be zero, so each byte sequence has one accepted spelling. "QR==" leaves
  // 1041 & 15 = 1 and fails.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = symbols.size() - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(symbols[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

Outcome<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  std::string_view rest = text;
  if (rest.empty()) return fail(kInvalidEncoding);
  (void)first_line(rest);  // the untrusted comment
  if (rest.empty()) return fail(kInvalidEncoding);
  const auto bin = decode_line(first_line(rest)).value_or(std::vector<std::uint8_t>());
  // 2 algorithm bytes, 8 of key id and 32 of key make 42, so the copies below stay in range.
  if (bin.size() != 42) return fail(kInvalidEncoding);
  if (bin[0] != 'E' || bin[1] != 'd') return fail(kUnsupportedAlgorithm);
  MinisignPublicKey key;
  std::copy_n(bin.begin() + 2, 8, key.key_id.begin());
  std::copy_n(bin.begin() + 10, 32, key.key.begin());
  return key;
}

Outcome<MinisignSignature> read_minisign_signature(std::string_view text) {
  std::string_view rest = text;
  const std::string_view untrusted = first_line(rest);
  if (!untrusted.starts_with("untrusted comment:") || rest.empty()) return fail(kInvalidEncoding);
  const auto bin = decode_line(first_line(rest)).value_or(std::vector<std::uint8_t>());
  // 2 algorithm bytes, 8 of key id and 64 of signature make 74.
  if (bin.size() != 74) return fail(kInvalidEncoding);
  const std::string_view trusted = first_line(rest);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!trusted.starts_with(kTrusted)) return fail(kInvalidEncoding);
  MinisignSignature sig;
  const auto global = decode_line(first_line(rest)).value_or(std::vector<std::uint8_t>());
  if (global.size() != 64) return fail(kInvalidEncoding);
  std::copy(global.begin(), global.end(), sig.global_signature.begin());
  if (bin[0] == 'E' && bin[1] == 'D') sig.prehashed = true;
  else if (!(bin[0] == 'E' && bin[1] == 'd')) return fail(kUnsupportedAlgorithm);
  std::copy_n(bin.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(bin.begin() + 10, 64, sig.signature.begin());
  // Kept exactly as written after the prefix, without trimming, because finish verifies these
  // bytes.
  sig.trusted_comment = std::string(trusted.substr(kTrusted.size()));
  return sig;
}

StreamVerifier::StreamVerifier(const MinisignPublicKey& key, const MinisignSignature& signature)
    : key_(key), signature_(signature) {
  crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Pieces must arrive in order, but where they are split doesn't affect the digest.
void StreamVerifier::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(&hash_, bytes.data(), bytes.size());
}

Outcome<void> StreamVerifier::finish() {
  // Checked first so that a signature made with another key gets its own message.
  if (key_.key_id != signature_.key_id) return fail(kOtherKey);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&hash_, digest, sizeof digest);
  if (crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest, key_.key.data()) != 0)
    return fail(kVerificationFailed);
  // The global signature covers the 64 signature bytes followed by the trusted comment; a 20-byte
  // comment makes an 84-byte message. This ties the comment to this particular signature.
  std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
  global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(), global.size(), key_.key.data()) !=
      0)
    return fail(kVerificationFailed);
  return {};
}

}  // namespace lumivora::updater
