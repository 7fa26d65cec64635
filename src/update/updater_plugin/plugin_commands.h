#pragma once
// The plugin's own commands "check", "download", "download_and_install" and
// "install", for the pages the shell grants them to (the main window is
// granted none). "check" runs the program's release check and keeps the
// found update in the calling page's resource table; the downloads stream
// their progress to the caller's channel and keep bytes only once their
// signature holds; the installs hand verified bytes to the program's own
// install, which starts only a checked AppImage.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "models/failure.h"
#include "updater_plugin/plugin_config.h"
#include "updater_plugin/resource_table.h"

namespace lumivora::updater_plugin {

// What the program lends the plugin for one call.
struct PluginServices {
  // The updater's transport for every request (roots, time-outs, stall rule).
  std::function<void(GetSettings&)> client_hook;
  // The downloaded bytes against the update's signature and the configured key.
  std::function<Outcome<void>(std::string_view bytes, const Update& update)> verify;
  // Installs verified bytes; answers only a failure (the program ends on success).
  std::function<Outcome<void>(const Update& update, const DownloadedBytes& bytes)> install;
};

// Sends one message on the caller's channel.
using ChannelSend = std::function<void(std::string_view json)>;
// The sender of the channel an "onEvent" value refers to, or why it refers to none.
using ChannelOpen = std::function<Outcome<ChannelSend>(const json::Value& reference)>;

class UpdaterPlugin {
 public:
  UpdaterPlugin(UpdaterPluginState state, std::string app_name, models::SemVer current_version);

  // Answers the command's JSON result, or its one message. `page` names the
  // calling page, whose resource table the command uses.
  Outcome<std::string> run(std::string_view page, std::string_view command, const json::Value& args,
                           const PluginServices& services, const ChannelOpen& channels);

 private:
  Outcome<std::string> check(std::string_view page, const json::Value& args, const PluginServices& services);
  Outcome<std::string> download(std::string_view page, std::string_view command, const json::Value& args,
                                const PluginServices& services, const ChannelOpen& channels);
  Outcome<std::string> install(std::string_view page, const json::Value& args, const PluginServices& services);

  UpdaterPluginState state_;
  std::string app_name_;
  models::SemVer current_version_;
  ResourceTable resources_;
};

}  // namespace lumivora::updater_plugin
