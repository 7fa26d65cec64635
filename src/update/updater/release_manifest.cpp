/*
 * Decides whether a found release may be offered, and builds the release addresses that the
 * decision rests on. Validation goes from the versions to the target, the download address, the
 * size and the digest, and ends with the signed metadata. The installer's name is read from the
 * address, and the address is then rebuilt from known parts and compared as text. An artifact is
 * returned only after the signed metadata has repeated the same values.
 */
#include "updater/release_manifest.h"

#include "models/failure.h"
#include "platform/try.h"
#include "updater/signed_metadata.h"
#include "platform/web_url.h"

namespace lumivora::updater {

using models::fail;

namespace {

// Without slashes, percent signs or a leading dot, the name stays one plain path segment and
// cannot be a hidden file or "..". The cast is needed because std::isalnum is undefined for
// negative char values.
bool safe_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxInstallerName || name.front() == '.') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// Ignores case by lowering the name's characters against a lower-case suffix. "Lumivora.AppImage"
// has 17 characters and the suffix 9, so comparison starts at index 8. The size test keeps that
// subtraction from wrapping.
bool ends_with_appimage(std::string_view name) {
  constexpr std::string_view kSuffix = ".appimage";
  if (name.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - kSuffix.size() + i])) != kSuffix[i]) return false;
  return true;
}

// Upper-case hex is refused, since digests are later compared as plain strings.
bool is_sha256_text(const json::Value& v) {
  if (!v.is_string() || v.as_string().size() != 64) return false;
  for (char c : v.as_string())
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string ReleaseSource::update_host() const {
  const auto start = origin.find("://");
  return start == std::string::npos ? origin : origin.substr(start + 3);
}

std::string format_release_artifact_url(const ReleaseSource& source, std::string_view version, std::string_view target,
                                        std::string_view file_name) {
  return source.base_address() + "/releases/" + std::string(version) + "/" + std::string(target) + "/" +
         std::string(file_name);
}

// The limit is inclusive: 1073741824 bytes pass and 1073741825 fail. Zero is treated like a
// missing size.
Outcome<std::uint64_t> check_update_size(bool present, std::uint64_t size) {
  if (!present || size == 0) return fail("The platform update size is missing or invalid");
  if (size > kMaxInstallerBytes)
    return fail("The platform update size exceeds the " + std::to_string(kMaxInstallerBytes) + " byte safety limit");
  return size;
}

// Puts the parsed version's own text into the address, not the configured string, so the path uses
// the parser's spelling.
Outcome<models::Url> repair_manifest_url(const ReleaseSource& source) {
  auto installed = models::parse_semver(source.installed_version);
  if (!installed) return std::unexpected(installed.error().prefixed("The installed version is not valid SemVer: "));
  auto url =
      LUMIVORA_TRY(models::parse_url(source.base_address() + "/releases/" + installed->text() + "/manifest.json"));
  return url;
}

Outcome<ValidatedArtifact> validate_update_manifest(const ReleaseSource& source, const updater_plugin::Update& update,
                                                    bool repair) {
  auto installed = models::parse_semver(source.installed_version);
  if (!installed) return std::unexpected(installed.error().prefixed("The installed version is not valid SemVer: "));
  auto current = models::parse_semver(update.current_version);
  if (!current) return std::unexpected(current.error().prefixed("The updater current version is not valid SemVer: "));
  // Guards against the plugin having compared the release with another version than the one this
  // program reports.
  if (!(*installed == *current)) return fail("The updater compared against an unexpected installed version");
  const json::Value* version_value = update.raw_json.find("version");
  if (!version_value || !version_value->is_string()) return fail("The manifest version is missing or is not a string");
  const std::string& version_text = version_value->as_string();
  // The raw manifest text must equal the plugin's version, and below also the parser's rendering
  // of it, so one spelling serves the address and the signed metadata.
  if (version_text != update.version)
    return fail("The manifest version must be exact canonical SemVer without normalization");
  auto announced = models::parse_semver(version_text);
  if (!announced)
    return std::unexpected(announced.error().prefixed("The announced update version is not valid SemVer: "));
  if (announced->text() != version_text) return fail("The manifest version must use canonical SemVer");
  if (repair) {
    if (!(*announced == *installed)) return fail("The repair manifest does not match the exact installed version");
  } else {
    // Build metadata is dropped from both copies, so 1.2.0+2 is not newer than 1.2.0+1: both
    // become 1.2.0 and the comparison fails.
    models::SemVer a = *announced, b = *installed;
    a.build.clear();
    b.build.clear();
    if (!(a > b)) return fail("The latest manifest did not announce a strictly newer version");
  }
  if (update.target != kUpdateTarget)
    return fail("The update target " + update.target + " does not match this build target " + kUpdateTarget);
  const json::Value* platforms = update.raw_json.find("platforms");
  const json::Value* entry = platforms && platforms->is_object() ? platforms->find(kUpdateTarget) : nullptr;
  if (!entry || !entry->is_object())
    return fail(std::string("The manifest has no ") + kUpdateTarget + " platform metadata");
  auto url = web_url::read_web_url(update.download_url.text);
  if (!url || url->opaque_path || !url->host) return fail("The update URL cannot contain a base path");
  // The seven segments are v1, apps, the app, releases, version, target and file name, so the name
  // is at index 6.
  const auto& segments = url->path;
  if (segments.size() != 7 || segments[0] != "v1" || segments[1] != "apps" || segments[2] != "lumivora-desktop" ||
      segments[3] != "releases" || segments[4] != update.version || segments[5] != kUpdateTarget)
    return fail("The update URL does not use the required app/release/version/target path");
  const std::string& file_name = segments[6];
  if (!safe_file_name(file_name)) return fail("The update installer filename is not safe");
  if (!ends_with_appimage(file_name)) return fail("The Linux updater artifact must be an .AppImage");
  const std::string expected_url = format_release_artifact_url(source, update.version, kUpdateTarget, file_name);
  const std::string exact = "The update URL must use exact HTTPS " + source.update_host() +
                            " coordinates without credentials, port, query, or fragment";
  // A port, query, fragment or user name makes the serialized address differ from the rebuilt one.
  // The manifest's own text is compared below too, so a spelling that parsing would tidy up does
  // not pass either.
  if (url->serialize() != expected_url) return fail(exact);
  const json::Value* url_text = entry->find("url");
  if (!url_text || !url_text->is_string()) return fail("The platform update URL is missing");
  if (url_text->as_string() != expected_url) return fail(exact);
  const json::Value* size_value = entry->find("size");
  // A size of another JSON kind, such as a string, counts as absent, and as_uint is not called on
  // it.
  const bool size_present = size_value && size_value->kind() == json::Kind::UInt;
  auto size = LUMIVORA_TRY(check_update_size(size_present, size_present ? size_value->as_uint() : 0));
  const json::Value* sha = entry->find("sha256");
  if (!sha || !is_sha256_text(*sha)) return fail("The platform update SHA-256 is missing or invalid");
  // The manifest may leave fileName out; the name from the address is the one used.
  if (const json::Value* name = entry->find("fileName"); name && name->is_string() && name->as_string() != file_name)
    return fail("The manifest installer filename does not match its URL");
  // Proves that the artifact signature is prehashed and names this key. The installer's bytes are
  // not at hand yet, so the signature over them is not checked here.
  auto material = LUMIVORA_TRY(load_updater_public_key(source.config_json, update.signature));
  // The values follow the member order of SignedUpdateMetadata. Most are strings, so a swapped
  // pair would still compile and then fail the comparison.
  SignedUpdateMetadata expected{"stable",  update.version, kUpdateTarget,    url_text->as_string(),
                                file_name, size,           sha->as_string(), update.signature};
  LUMIVORA_TRY(verify_signed_update_metadata(update.raw_json, expected, material.key));
  return ValidatedArtifact{file_name, sha->as_string(), size};
}

}  // namespace lumivora::updater
