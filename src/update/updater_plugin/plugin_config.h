#pragma once
// The updater plugin's configuration (read once from the application
// context, every endpoint https), its state, and the per-check request
// builder that becomes a ConfiguredUpdater.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/failure.h"
#include "models/updater_config.h"
#include "updater_plugin/https_get.h"
#include "updater_plugin/plugin_errors.h"

namespace lumivora::updater_plugin {

// Decides from the current version and a release whether it counts as an update.
using VersionComparator = std::function<bool(const models::SemVer& current, const models::RemoteRelease& release)>;
using HeaderMap = std::map<std::string, std::string>;  // names lower-cased

struct UpdaterPluginState {
  std::optional<std::string> target;
  models::UpdaterConfig config;
  VersionComparator comparator;
  HeaderMap headers;
};

// Reads the "updater" block of the plugin configuration (JSON text).
Outcome<UpdaterPluginState> setup_updater_plugin(std::string_view config_json);

struct UpdateRequestBuilder {
  std::string app_name;
  models::SemVer current_version;
  models::UpdaterConfig config;
  VersionComparator comparator;
  std::optional<std::string> target;
  std::optional<std::vector<models::Url>> endpoints;
  HeaderMap headers;
  std::optional<std::chrono::milliseconds> timeout;
  // Applied last to the HTTP settings of every request.
  std::function<void(GetSettings&)> client_hook;
};

struct ConfiguredUpdater {
  std::string app_name;
  models::SemVer current_version;
  models::UpdaterConfig config;
  VersionComparator comparator;
  std::optional<std::string> target;
  std::vector<models::Url> endpoints;
  HeaderMap headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::function<void(GetSettings&)> client_hook;
  std::string arch = kArchitecture;
};

UpdateRequestBuilder make_update_request_builder(const UpdaterPluginState& state, std::string app_name,
                                                 models::SemVer current_version);
std::expected<void, UpdatePluginError> require_https_endpoints(const std::vector<models::Url>& endpoints);
std::expected<UpdateRequestBuilder, UpdatePluginError> set_updater_endpoints(UpdateRequestBuilder builder,
                                                                             std::vector<models::Url> endpoints);
std::expected<ConfiguredUpdater, UpdatePluginError> build_configured_updater(UpdateRequestBuilder builder);

}  // namespace lumivora::updater_plugin
