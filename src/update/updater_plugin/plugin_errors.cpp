/*
 * Words the plugin's failures and picks the release entry that fits this program. The entry search
 * builds platform names from the system, the architecture and the bundle word, and a failed search
 * records the names it tried, which the message function later prints.
 */
#include "updater_plugin/plugin_errors.h"

#include <cstdlib>

namespace lumivora::updater_plugin {

// Kinds without a case of their own show their detail unchanged, so whoever creates such an error
// must fill it in.
std::string updater_error_message(const UpdatePluginError& e) {
  switch (e.kind) {
    case ErrorKind::no_endpoints:
      return "Updater does not have any endpoints set.";
    case ErrorKind::release_unavailable:
      return "Could not fetch a valid release JSON from the remote";
    case ErrorKind::manifest_too_large:
      return "The updater manifest exceeds the " + std::to_string(e.limit) + " byte safety limit";
    case ErrorKind::platform_missing:
      return "the platform `" + (e.names.empty() ? std::string() : e.names[0]) +
             "` was not found in the response `platforms` object";
    // Two names come out as ["linux-x86_64-appimage", "linux-x86_64"] between the back quotes.
    case ErrorKind::fallback_platforms_missing: {
      std::string list = "[";
      for (std::size_t i = 0; i < e.names.size(); ++i) list += (i ? ", \"" : "\"") + e.names[i] + "\"";
      return "None of the fallback platforms `" + list + "]` were found in the response `platforms` object";
    }
    case ErrorKind::date_format:
      return "Failed to format date";
    case ErrorKind::insecure_endpoint:
      return "The configured updater endpoint must use a secure protocol like `https`.";
    case ErrorKind::download_message:
      return "`" + e.detail + "`";
    case ErrorKind::installer_format:
      return "invalid updater binary format";
    default:
      return e.detail;
  }
}

// An APPIMAGE variable that is set but empty counts as unset.
std::string bundle_word() {
  const char* image = std::getenv("APPIMAGE");
  return image && *image ? "appimage" : "unknown";
}

namespace {

UpdatePluginError naming(ErrorKind kind, std::vector<std::string> names) {
  UpdatePluginError error(kind);
  error.names = std::move(names);
  return error;
}

std::expected<TargetEntry, UpdatePluginError> lookup(const models::RemoteRelease& release, const std::string& name) {
  // A release holding a single entry answers whatever name is asked, so the name is not checked
  // and platform_missing cannot arise.
  if (const auto* single = std::get_if<models::ReleaseManifestPlatform>(&release.data))
    return TargetEntry{single->url, single->signature};
  const auto& table = std::get<std::map<std::string, models::ReleaseManifestPlatform>>(release.data);
  const auto found = table.find(name);
  if (found == table.end()) return std::unexpected(naming(ErrorKind::platform_missing, {name}));
  return TargetEntry{found->second.url, found->second.signature};
}

}  // namespace

std::expected<TargetEntry, UpdatePluginError> updater_target_strings(const models::RemoteRelease& release,
                                                                     const std::optional<std::string>& target,
                                                                     const std::string& bundle) {
  // A given target has no fallback: if the table lacks it, the error is platform_missing with that
  // one name.
  if (target) return lookup(release, *target);
  const std::string plain = std::string(kOperatingSystem) + "-" + kArchitecture;
  std::vector<std::string> candidates;
  // The bundle name goes first so that an AppImage entry is preferred to the general one. For
  // "unknown" only "linux-x86_64" is tried.
  if (bundle != "unknown") candidates.push_back(plain + "-" + bundle);
  candidates.push_back(plain);
  // The error of a single miss is dropped here; the one returned below names every candidate.
  for (const auto& name : candidates)
    if (auto entry = lookup(release, name)) return entry;
  return std::unexpected(naming(ErrorKind::fallback_platforms_missing, candidates));
}

}  // namespace lumivora::updater_plugin
