/*
 * Checks update bytes handed over by the updater plugin and stages them as an installer. One entry
 * point verifies a prehashed Minisign signature over the bytes. The other sorts the bytes by how
 * they begin, hashes them and compares the result with the update held in the shared context
 * state, so a check must have stored a release first. Bytes that match become a new file in the
 * update cache.
 */
#include "updater/plugin_installer.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "models/failure.h"
#include "platform/os_error.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "updater/signed_metadata.h"
#include "updater/update_download.h"

namespace lumivora::updater {

using models::fail;

namespace {

constexpr const char* kOnlyAppImage = ", which cannot run on Linux; Lumivora installs only a verified AppImage";

// The length test keeps the indexing in range, so bytes shorter than the prefix do not match. The
// cast matters where char is signed: a byte such as 0xd0 would otherwise compare as a negative
// number.
bool starts_with_bytes(std::string_view bytes, std::initializer_list<unsigned char> prefix) {
  if (bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (unsigned char b : prefix)
    if (static_cast<unsigned char>(bytes[i++]) != b) return false;
  return true;
}

}  // namespace

Outcome<void> verify_update_signature(std::string_view bytes, std::string_view signature_base64,
                                      std::string_view pubkey_base64) {
  // Loading already proves that key and signature belong together; the next call repeats that
  // check to obtain the verifier that hashes the bytes.
  auto material = LUMIVORA_TRY(load_artifact_signature(pubkey_base64, signature_base64));
  auto verifier = LUMIVORA_TRY(decode_prehashed_signature(material.key, material.signature));
  verifier.update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (auto verified = verifier.finish(); !verified)
    return std::unexpected(verified.error().prefixed("The updater signature is invalid: "));
  return {};
}

InstallerKind installer_kind(std::string_view bytes) {
  if (starts_with_bytes(bytes, {0x50, 0x4b, 0x03, 0x04}) || starts_with_bytes(bytes, {0x50, 0x4b, 0x05, 0x06}) ||
      starts_with_bytes(bytes, {0x50, 0x4b, 0x07, 0x08}) ||
      starts_with_bytes(bytes, {0x50, 0x4b, 0x30, 0x30, 0x50, 0x4b, 0x03, 0x04}))
    return InstallerKind::zip_bundle;
  if (starts_with_bytes(bytes, {0x4d, 0x5a})) return InstallerKind::nsis;
  if (starts_with_bytes(bytes, {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1})) return InstallerKind::msi;
  if (is_appimage_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
    return InstallerKind::appimage;
  return InstallerKind::unknown;
}

// Takes no signature: the bytes are tied to a signed release by the SHA-256 and size that the
// program's own check stored.
Outcome<VerifiedInstaller> stage_plugin_installer(const UpdaterContext& context, std::string_view app_name,
                                                  std::string_view version, std::string_view bytes) {
  switch (installer_kind(bytes)) {
    case InstallerKind::zip_bundle:
      return fail(std::string("The update is a zip bundle of Windows installers") + kOnlyAppImage);
    case InstallerKind::nsis:
      return fail(std::string("The update is a Windows (NSIS) installer") + kOnlyAppImage);
    case InstallerKind::msi:
      return fail(std::string("The update is a Windows Installer (MSI) package") + kOnlyAppImage);
    case InstallerKind::unknown:
      return fail(kInvalidInstallerFormat);
    case InstallerKind::appimage:
      break;
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Lower-case hex, because the manifest check accepts only that spelling and the digests are
  // compared as text.
  const std::string sha256 = platform::hex_lower(digest);
  // The plugin adds no way to install: only the installer of the release the
  // program's own check accepted (newer, its signed metadata verified) runs.
  auto checked = LUMIVORA_TRY(copy_checked_update(*context.state));
  if (!checked || checked->artifact.sha256 != sha256 || checked->artifact.size != bytes.size())
    return fail(kNotTheCheckedRelease);
  const std::string version_name = update_version_folder_name(version, "version");
  const auto folder = context.cache_root / kChannelFolder / version_name;
  if (auto made = make_private_folders(folder); !made)
    return std::unexpected(made.error().prefixed("Could not create the update cache: "));
  const std::string file_name =
      update_version_folder_name(app_name, "update") + "-" + version_name + "-installer.AppImage";
  // The fresh UUID gives each staging its own path, so O_EXCL does not trip over an earlier file
  // of the same version. The returned file_name stays without it.
  const auto path = folder / (platform::new_uuid() + "-" + file_name);
  // O_EXCL and O_NOFOLLOW refuse an existing file or link at this path; 0700 lets the owner alone
  // read, write and start it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail("Could not create the update installer: " + platform::os_error_text(errno));
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  // Saved before close, which may set errno itself.
  const int error = errno;
  // close stands first so that the descriptor is released even after a failed write.
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return fail("Could not write the update installer: " + platform::os_error_text(written ? errno : error));
  }
  return VerifiedInstaller{path, file_name, sha256, bytes.size()};
}

}  // namespace lumivora::updater
