/*
 * Turns the configuration text into plugin state, and that state into the settled
 * ConfiguredUpdater a release check runs on. The state is copied into a builder, so one check can
 * change its endpoints, timeout or hook and leave the state as it was. Building comes last and
 * consumes the builder.
 */
#include "updater_plugin/plugin_config.h"

#include "json/json.h"
#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::updater_plugin {

// Only config is filled. The comparator stays empty, which makes the release check fall back to a
// plain version comparison, and with no target the platform names are tried in turn.
Outcome<UpdaterPluginState> setup_updater_plugin(std::string_view config_json) {
  auto value = LUMIVORA_TRY(json::parse_json(config_json));
  auto config = LUMIVORA_TRY(models::read_updater_config(value));
  UpdaterPluginState state;
  state.config = std::move(config);
  return state;
}

UpdateRequestBuilder make_update_request_builder(const UpdaterPluginState& state, std::string app_name,
                                                 models::SemVer current_version) {
  UpdateRequestBuilder builder;
  builder.app_name = std::move(app_name);
  builder.current_version = std::move(current_version);
  builder.config = state.config;
  builder.comparator = state.comparator;
  builder.target = state.target;
  builder.headers = state.headers;
  return builder;
}

// One endpoint with another scheme rejects the whole list. An empty list passes here and fails
// later in build_configured_updater.
std::expected<void, UpdatePluginError> require_https_endpoints(const std::vector<models::Url>& endpoints) {
  for (const auto& url : endpoints)
    if (url.scheme != "https") return std::unexpected(UpdatePluginError(ErrorKind::insecure_endpoint));
  return {};
}

std::expected<UpdateRequestBuilder, UpdatePluginError> set_updater_endpoints(UpdateRequestBuilder builder,
                                                                             std::vector<models::Url> endpoints) {
  LUMIVORA_TRY(require_https_endpoints(endpoints));
  builder.endpoints = std::move(endpoints);
  return builder;
}

std::expected<ConfiguredUpdater, UpdatePluginError> build_configured_updater(UpdateRequestBuilder builder) {
  ConfiguredUpdater updater;
  // A list set on the builder wins even when it is empty, so that case ends in no_endpoints and
  // not in the configured list. The configured list is copied, because config itself is moved on
  // whole below.
  updater.endpoints = builder.endpoints ? std::move(*builder.endpoints) : builder.config.endpoints;
  if (updater.endpoints.empty()) return std::unexpected(UpdatePluginError(ErrorKind::no_endpoints));
  updater.app_name = std::move(builder.app_name);
  updater.current_version = std::move(builder.current_version);
  updater.config = std::move(builder.config);
  updater.comparator = std::move(builder.comparator);
  updater.target = std::move(builder.target);
  updater.headers = std::move(builder.headers);
  updater.timeout = builder.timeout;
  updater.client_hook = std::move(builder.client_hook);
  return updater;
}

}  // namespace lumivora::updater_plugin
