/*
 * Turns base64 key and signature texts into Minisign material and checks the signed metadata of a
 * release manifest. The loaders and the metadata check share one gate, which refuses a signature
 * from another key or one that is not prehashed before handing out a verifier. For the metadata,
 * the payload's signature is verified first, then its text is parsed, and the result must equal
 * what the caller expects. Failures gain a prefix on the way up that tells which input was at
 * fault.
 */
#include "updater/signed_metadata.h"

#include <array>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "models/error_texts.h"
#include "platform/try.h"

namespace lumivora::updater {

using models::fail;

namespace {

// The kind is tested first, so a string "2" does not pass and as_uint is not called on it.
bool is_unsigned_integer(const json::Value& v, std::uint64_t wanted) {
  return v.kind() == json::Kind::UInt && v.as_uint() == wanted;
}

// The caller must have checked the line count, as the index is used directly. An empty value is an
// error: "size=42" gives "42", while "size=" fails.
Outcome<std::string> field(const std::vector<std::string_view>& lines, std::size_t index, std::string_view prefix) {
  const auto line = lines[index];
  if (!line.starts_with(prefix) || line.size() <= prefix.size())
    return fail("The signed updater metadata " + std::string(prefix) + " field is invalid");
  return std::string(line.substr(prefix.size()));
}

}  // namespace

Outcome<std::string> decode_base64_field(std::string_view text, std::string_view name) {
  auto bytes = decode_base64_standard(text);
  if (!bytes) return std::unexpected(bytes.error().prefixed("The " + std::string(name) + " is not valid base64: "));
  std::string decoded(bytes->begin(), bytes->end());
  if (!platform::is_valid_utf8(decoded)) return fail("The " + std::string(name) + " is not UTF-8");
  return decoded;
}

Outcome<ArtifactSignatureMaterial> load_updater_public_key(std::string_view updater_config_json,
                                                           std::string_view artifact_signature) {
  auto config = json::parse_json(updater_config_json);
  // Unreadable JSON, a missing pubkey and one that is not a string all end in the same message.
  const json::Value* pubkey = config ? config->find("pubkey") : nullptr;
  if (!pubkey || !pubkey->is_string()) return fail("The embedded updater public key is missing");
  return load_artifact_signature(pubkey->as_string(), artifact_signature);
}

// The base64 wraps the whole text of a key or signature file, so each is decoded to text before
// the Minisign readers take it apart.
Outcome<ArtifactSignatureMaterial> load_artifact_signature(std::string_view pubkey_base64,
                                                           std::string_view artifact_signature) {
  auto key_text = LUMIVORA_TRY(decode_base64_field(pubkey_base64, "updater public key"));
  auto sig_text = LUMIVORA_TRY(decode_base64_field(artifact_signature, "updater signature"));
  auto key = read_minisign_public_key(key_text);
  if (!key) return std::unexpected(key.error().prefixed("The updater public key is invalid: "));
  auto signature = read_minisign_signature(sig_text);
  if (!signature) return std::unexpected(signature.error().prefixed("The updater signature is invalid: "));
  // Called for its checks alone; the verifier is dropped and no artifact bytes are hashed.
  LUMIVORA_TRY(decode_prehashed_signature(*key, *signature));
  return ArtifactSignatureMaterial{*key, *signature};
}

// The key id is compared first, so a signature from another key is reported as such even when it
// is also not prehashed. The verifier returned has seen no data: callers must feed it and then
// call finish once.
Outcome<StreamVerifier> decode_prehashed_signature(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.key_id) return fail(std::string("The updater signature is invalid: ") + kOtherKey);
  if (!signature.prehashed)
    return fail("Legacy updater signatures are not accepted; release artifacts must use prehashed Minisign signatures");
  return StreamVerifier(key, signature);
}

// Reads a rigid layout of a schema line and eight fields in fixed order. It checks form only, so
// the caller verifies the signature beforehand.
Outcome<SignedUpdateMetadata> parse_signed_update_metadata(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxMetadataBytes)
    return fail("The signed updater metadata must be between 1 and " + std::to_string(kMaxMetadataBytes) + " bytes");
  if (!platform::is_valid_utf8(bytes)) return fail("The signed updater metadata is not UTF-8");
  // back() relies on the empty input having been refused above.
  if (bytes.back() != '\n' || bytes.find('\r') != std::string_view::npos || bytes.find('\0') != std::string_view::npos)
    return fail("The signed updater metadata must use LF lines with one final newline");
  // The final newline is cut off first, as it would otherwise add an empty tenth part.
  const auto lines = platform::collect_split_parts(bytes.substr(0, bytes.size() - 1), '\n');
  if (lines.size() != 9 || lines[0] != "LUMIVORA-UPDATE-METADATA-V1")
    return fail("The signed updater metadata schema is invalid");
  SignedUpdateMetadata m;
  auto size_text = LUMIVORA_TRY(field(lines, 6, "size="));
  auto size = models::parse_unsigned_decimal(size_text);
  if (!size) return fail("The signed updater metadata size is invalid");
  // Writing the number back must give the same text. A size of "007" read as 7 would come back as
  // "7" and be refused.
  if (models::unsigned_to_text(*size) != size_text) return fail("The signed updater metadata size is not canonical");
  m.size = *size;
  struct Line {
    std::size_t index;
    std::string_view prefix;
    std::string SignedUpdateMetadata::*member;
  };
  static constexpr std::array<Line, 7> kLines = {
      {{1, "channel=", &SignedUpdateMetadata::channel},
       {2, "version=", &SignedUpdateMetadata::version},
       {3, "target=", &SignedUpdateMetadata::target},
       {4, "url=", &SignedUpdateMetadata::url},
       {5, "fileName=", &SignedUpdateMetadata::file_name},
       {7, "sha256=", &SignedUpdateMetadata::sha256},
       {8, "artifactSignature=", &SignedUpdateMetadata::artifact_signature}}};
  for (const auto& line : kLines) {
    auto value = LUMIVORA_TRY(field(lines, line.index, line.prefix));
    m.*line.member = std::move(value);
  }
  return m;
}

Outcome<void> verify_signed_update_metadata(const json::Value& manifest, const SignedUpdateMetadata& expected,
                                            const MinisignPublicKey& key) {
  const std::string& target = expected.target;
  const json::Value* metadata = manifest.find("lumivoraMetadata");
  if (!metadata || !metadata->is_object()) return fail("The signed Lumivora updater metadata is missing");
  const json::Value* schema = metadata->find("schemaVersion");
  const json::Value* targets = metadata->find("targets");
  // Two entries in all, with both names present, leaves no room for an unknown member beside them.
  if (metadata->as_object().size() != 2 || !schema || !targets || !is_unsigned_integer(*schema, 2))
    return fail("The signed updater metadata must use schemaVersion " + std::to_string(2));
  if (!targets->is_object()) return fail("The signed updater metadata targets are missing");
  const json::Value* entry = targets->find(target);
  if (!entry || !entry->is_object()) return fail("The signed updater metadata is missing for " + target);
  const json::Value* payload = entry->find("payload");
  const json::Value* signature = entry->find("signature");
  if (entry->as_object().size() != 2 || !payload || !signature)
    return fail("The signed updater metadata for " + target + " must contain only payload and signature");
  if (!payload->is_string()) return fail("The signed updater metadata payload is missing for " + target);
  if (!signature->is_string()) return fail("The signed updater metadata signature is missing for " + target);
  // Checked before decoding to bound the work. The limit fits the largest metadata: 16384 bytes
  // need 5462 base64 groups of four characters, which is 21848.
  if (payload->as_string().size() > kMaxPayloadChars) return fail("The signed updater metadata payload is too large");
  auto payload_bytes = decode_base64_standard(payload->as_string());
  if (!payload_bytes)
    return std::unexpected(payload_bytes.error().prefixed("The signed updater metadata payload is not valid base64: "));
  if (signature->as_string().size() > kMaxSignatureChars)
    return fail("The signed updater metadata signature is too large");
  auto signature_text = LUMIVORA_TRY(decode_base64_field(signature->as_string(), "updater metadata signature"));
  auto parsed_signature = read_minisign_signature(signature_text);
  if (!parsed_signature)
    return std::unexpected(parsed_signature.error().prefixed("The updater metadata signature is invalid: "));
  auto verifier = decode_prehashed_signature(key, *parsed_signature);
  if (!verifier) return std::unexpected(verifier.error().prefixed("The updater metadata signature is invalid: "));
  // The signature covers the decoded payload, not its base64 text.
  verifier->update(*payload_bytes);
  if (auto verified = verifier->finish(); !verified)
    return std::unexpected(verified.error().prefixed("The updater metadata signature is invalid: "));
  // A view into payload_bytes, which must outlive it; parsing copies the fields out.
  const std::string_view text(reinterpret_cast<const char*>(payload_bytes->data()), payload_bytes->size());
  auto parsed = LUMIVORA_TRY(parse_signed_update_metadata(text));
  // Compares all eight fields, so metadata properly signed for another version, target or file
  // does not vouch for this one.
  if (!(parsed == expected)) return fail("The signed updater metadata does not match the announced release artifact");
  return {};
}

}  // namespace lumivora::updater
