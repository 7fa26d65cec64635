#pragma once
// The updater's settings as the program is built: the update service's
// origin, the plugin configuration (endpoint and release key) and the update
// cache. A build with test hooks also reads LUMIVORA_TEST_UPDATE_ORIGIN
// (another https origin for the service), LUMIVORA_TEST_UPDATE_TRUST (a PEM
// file of the roots to trust) and LUMIVORA_TEST_UPDATER_PUBKEY (the base64 of
// a test key's public-key file).
#include <optional>
#include <string>

#include "updater/update_state.h"

namespace lumivora::updater {

struct UpdaterSettings {
  std::string config_json;        // the application context's "updater" block
  std::string installed_version;  // the package version
  std::filesystem::path app_cache;
};

// The AppImage this program runs from, as its runtime names it ($APPIMAGE);
// none for a copy installed any other way, and never for the package manager's.
std::optional<std::string> running_appimage();
// How this copy gets a new version: only a running AppImage can replace
// itself. The one answer of the update status and the capabilities alike.
std::string update_delivery_mode();

UpdaterContext make_updater_context(const UpdaterSettings& settings, app_state::TaskHost host,
                                    std::shared_ptr<app_state::UpdaterState> state, std::function<bool()> abandon);

}  // namespace lumivora::updater
