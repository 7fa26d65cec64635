#pragma once
// What the updater plugin's commands borrow from the program's own update
// road: the signature check of downloaded bytes (prehashed Minisign with the
// configured key, as for the program's own downloads) and verified bytes
// kept as an installer in the update cache, for the program's install to
// check again and start. Only an AppImage runs here; Windows installers are
// refused in words that say so.
#include <expected>
#include <string>
#include <string_view>

#include "models/failure.h"
#include "updater/update_state.h"

namespace lumivora::updater {

Outcome<void> verify_update_signature(std::string_view bytes, std::string_view signature_base64,
                                      std::string_view pubkey_base64);

enum class InstallerKind { zip_bundle, nsis, msi, appimage, unknown };
InstallerKind installer_kind(std::string_view bytes);

inline constexpr const char* kInvalidInstallerFormat = "invalid updater binary format";
inline constexpr const char* kNotTheCheckedRelease =
    "Lumivora installs only the release its own update check accepted; check for updates first";

// The bytes of an AppImage, when they are the installer of the release the
// program's own check accepted, written to a new file of the update cache
// (only this user may enter its folders) and described as a verified installer.
Outcome<VerifiedInstaller> stage_plugin_installer(const UpdaterContext& context, std::string_view app_name,
                                                  std::string_view version, std::string_view bytes);

}  // namespace lumivora::updater
