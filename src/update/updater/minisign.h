#pragma once
// Minisign public keys and signatures, and their verification on libsodium
// (Ed25519; BLAKE2b-512 for prehashed signatures), with the base64 reading
// that the key and signature texts go through.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "models/failure.h"

namespace lumivora::updater {

// Standard base64 with canonical padding; the messages name the fault
// ("Invalid symbol 33, offset 4.", "Invalid input length: 5",
// "Invalid last symbol 66, offset 42.", "Invalid padding").
Outcome<std::vector<std::uint8_t>> decode_base64_standard(std::string_view text);

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kVerificationFailed = "The signature verification failed";
inline constexpr const char* kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": over the BLAKE2b-512 of the bytes; "Ed": over the bytes
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line, key line); failures are the
// texts above.
Outcome<MinisignPublicKey> read_minisign_public_key(std::string_view text);
// The text of a signature file (comment, signature, trusted comment, global signature).
Outcome<MinisignSignature> read_minisign_signature(std::string_view text);

// A prehashed verification fed in pieces: the bytes are hashed as they come
// and never held.
class StreamVerifier {
 public:
  StreamVerifier(const MinisignPublicKey& key, const MinisignSignature& signature);
  void update(std::span<const std::uint8_t> bytes);
  // Once: the signature over the digest, then the global signature over the
  // signature and the trusted comment.
  Outcome<void> finish();

 private:
  MinisignPublicKey key_;
  MinisignSignature signature_;
  crypto_generichash_state hash_{};
};

}  // namespace lumivora::updater
