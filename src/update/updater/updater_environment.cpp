/*
 * Decides how the running copy can be updated and gathers what the updater needs into one context.
 * The delivery mode rests on $APPIMAGE, which counts only when the package manager's marker is not
 * found. make_updater_context fills the context from the caller's settings; a build with test
 * hooks then lets environment variables replace the origin, the key and the trusted roots.
 */
#include "updater/updater_environment.h"

#include <cstdlib>
#include <filesystem>

#include "app_context/deployment.h"
#include "json/json.h"

namespace lumivora::updater {
namespace {

#ifdef LUMIVORA_TEST_HOOKS
// An empty variable counts as unset, so callers need to test only the pointer.
const char* hook(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}
#endif

// The package manager's copy carries a marker beside its run-time libraries.
// It is never an AppImage, even when an AppImage that started it (a browser
// following a sign-in link) passed its own $APPIMAGE down.
bool installed_by_package_manager() {
  namespace fs = std::filesystem;
  // Looked up once per process; later calls reuse the answer, and the language makes the first one
  // thread-safe.
  static const bool installed = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // For an executable at /usr/bin/x this tests /usr/lib/lumivora/package-managed. A failed link
    // read or lookup answers false.
    return !ec && fs::exists(exe.parent_path().parent_path() / "lib" / "lumivora" / "package-managed", ec);
  }();
  return installed;
}

}  // namespace

std::optional<std::string> running_appimage() {
  if (installed_by_package_manager()) return std::nullopt;
  const char* image = std::getenv("APPIMAGE");
  if (!image || !*image) return std::nullopt;
  return std::string(image);
}

std::string update_delivery_mode() { return running_appimage() ? kInstallAndRelaunch : kDownloadPageDelivery; }

UpdaterContext make_updater_context(const UpdaterSettings& settings, app_state::TaskHost host,
                                    std::shared_ptr<app_state::UpdaterState> state, std::function<bool()> abandon) {
  UpdaterContext context;
  context.host = std::move(host);
  context.state = std::move(state);
  context.abandon = std::move(abandon);
  context.delivery_mode = update_delivery_mode();
  context.cache_root = settings.app_cache / "updater";
  context.source.installed_version = settings.installed_version;
  context.source.origin = "https://" + std::string(app_context::deployment::kUpdateHost);
  context.source.config_json = settings.config_json;
#ifdef LUMIVORA_TEST_HOOKS
  const char* origin = hook("LUMIVORA_TEST_UPDATE_ORIGIN");
  const char* pubkey = hook("LUMIVORA_TEST_UPDATER_PUBKEY");
  if (const char* trust = hook("LUMIVORA_TEST_UPDATE_TRUST")) context.ca_file = std::string(trust);
  if (origin || pubkey) {
    // The origin and key overrides need a configuration that parses to an object; otherwise both
    // it and the origin stay as set above.
    auto config = json::parse_json(settings.config_json);
    if (config && config->is_object()) {
      if (origin) {
        context.source.origin = origin;
        json::Value endpoints = json::Value::array();
        endpoints.push_back(context.source.base_address() + "/channels/stable/latest.json");
        (*config)["endpoints"] = std::move(endpoints);
      }
      if (pubkey) (*config)["pubkey"] = std::string(pubkey);
      context.source.config_json = json::write_json(*config);
    }
  }
#endif
  return context;
}

}  // namespace lumivora::updater
