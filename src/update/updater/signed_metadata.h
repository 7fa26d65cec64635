#pragma once
// The updater key, the rule that only prehashed signatures count, and the
// signed metadata of a release manifest: a short text, signed with the
// updater key, that repeats what the manifest announces.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/json.h"
#include "models/failure.h"
#include "updater/minisign.h"

namespace lumivora::updater {

inline constexpr std::size_t kMaxPayloadChars = 21848;
inline constexpr std::size_t kMaxSignatureChars = 16384;
inline constexpr std::size_t kMaxMetadataBytes = 16384;

struct ArtifactSignatureMaterial {
  MinisignPublicKey key;
  MinisignSignature signature;
};

// The decoded text of a base64 field, or "The <name> is not valid base64: ..."
// / "The <name> is not UTF-8".
Outcome<std::string> decode_base64_field(std::string_view text, std::string_view name);

// The "pubkey" of the plugin configuration (JSON text) and the artifact
// signature, decoded, proven to belong together and prehashed.
Outcome<ArtifactSignatureMaterial> load_updater_public_key(std::string_view updater_config_json,
                                                           std::string_view artifact_signature);
// The same from the base64 text of the public-key file itself.
Outcome<ArtifactSignatureMaterial> load_artifact_signature(std::string_view pubkey_base64,
                                                           std::string_view artifact_signature);
Outcome<StreamVerifier> decode_prehashed_signature(const MinisignPublicKey& key, const MinisignSignature& signature);

struct SignedUpdateMetadata {
  std::string channel;
  std::string version;
  std::string target;
  std::string url;
  std::string file_name;
  std::uint64_t size = 0;
  std::string sha256;
  std::string artifact_signature;
  friend bool operator==(const SignedUpdateMetadata&, const SignedUpdateMetadata&) = default;
};

Outcome<SignedUpdateMetadata> parse_signed_update_metadata(std::string_view bytes);
// The manifest's "lumivoraMetadata" for the expected target, its signature
// verified before its text is read, then compared with `expected`.
Outcome<void> verify_signed_update_metadata(const json::Value& manifest, const SignedUpdateMetadata& expected,
                                            const MinisignPublicKey& key);

}  // namespace lumivora::updater
