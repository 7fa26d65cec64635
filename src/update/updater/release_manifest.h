#pragma once
// The strict check of a found release before it is offered: one canonical
// version, the installer at its one exact address under the update service,
// its size and SHA-256, a prehashed signature under the updater key, and
// signed metadata repeating all of it.
#include <cstdint>
#include <expected>
#include <string>

#include "models/failure.h"
#include "models/updater_config.h"
#include "updater_plugin/release_check.h"

namespace lumivora::updater {

inline constexpr const char* kUpdateTarget = "linux-x86_64";
inline constexpr std::uint64_t kMaxInstallerBytes = 1073741824;
inline constexpr std::size_t kMaxInstallerName = 160;

// What the validation reads of the running program.
struct ReleaseSource {
  std::string installed_version;  // the package version
  std::string origin;             // "https://" + update host
  std::string config_json;        // the plugin configuration (its "pubkey")
  std::string base_address() const { return origin + "/v1/apps/lumivora-desktop"; }
  std::string update_host() const;
};

struct ValidatedArtifact {
  std::string file_name;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ValidatedArtifact&, const ValidatedArtifact&) = default;
};

Outcome<ValidatedArtifact> validate_update_manifest(const ReleaseSource& source, const updater_plugin::Update& update,
                                                    bool repair);
std::string format_release_artifact_url(const ReleaseSource& source, std::string_view version, std::string_view target,
                                        std::string_view file_name);
Outcome<std::uint64_t> check_update_size(bool present, std::uint64_t size);
// The manifest of exactly the installed version.
Outcome<models::Url> repair_manifest_url(const ReleaseSource& source);

}  // namespace lumivora::updater
