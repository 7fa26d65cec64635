#pragma once
// The plugin's own commands "check", "download", "install" and
// "download_and_install". The page is granted none of them (the shell's
// permission table refuses them); the application updates itself through its
// own commands. "check" answers a found release; the other three refuse:
// they would run downloaded code under weaker checks than the application's
// own update road (legacy signatures, no size or digest check, downgrades).
#include <expected>
#include <string>

#include "json/json.h"
#include "updater_plugin/plugin_config.h"

namespace lumivora::updater_plugin {

// Answers the command's JSON result, or its one message.
std::expected<std::string, std::string> handle_plugin_command(const UpdaterPluginState& state,
                                                              const std::string& app_name,
                                                              const models::SemVer& current_version,
                                                              const std::string& command, const json::Value& args);

}  // namespace lumivora::updater_plugin
