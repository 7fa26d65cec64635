#pragma once
// The plugin's release check: the configured endpoints asked in turn for a
// release manifest (at most 1 MiB), the first usable answer read as a
// release, the version decision, and this platform's entry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/json.h"
#include "updater_plugin/plugin_config.h"

namespace lumivora::updater_plugin {

inline constexpr std::size_t kManifestLimit = 1048576;

struct Update {
  std::string app_name;         // the updater's, for the installer's name
  std::string version;          // as the version library writes it
  std::string current_version;  // the updater's, as text
  std::optional<std::int64_t> date_ms;
  std::optional<std::string> body;
  json::Value raw_json;  // the whole manifest the endpoint returned
  models::Url download_url;
  std::string signature;
  std::string target;
  HeaderMap headers;
  std::function<void(GetSettings&)> client_hook;
  models::UpdaterConfig config;
};

// An update, none (no release counts, or an endpoint answered 204), or the error.
std::expected<std::optional<Update>, UpdatePluginError> fetch_release_manifest(const ConfiguredUpdater& updater);

// The endpoint text with its {{current_version}}, {{target}}, {{arch}} and
// {{bundle_type}} patterns (also percent-encoded) filled in.
std::string template_endpoint(std::string text, const ConfiguredUpdater& updater, const std::string& target,
                              const std::string& bundle);

}  // namespace lumivora::updater_plugin
