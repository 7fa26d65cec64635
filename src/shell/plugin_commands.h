#pragma once
// Plugin commands on the command route: the page calls
// "plugin:<plugin>|<command>"; the shell checks the calling window's
// permission set ("<plugin>.<command>") before the plugin sees the call.
// A plugin's messages to the page go through channels: the page names one
// in its arguments and listens to its event.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace lumivora::shell {

struct PluginCall {
  std::string plugin;
  std::string command;
};
// "plugin:updater|check" -> {"updater", "check"}; none for any other name.
std::optional<PluginCall> plugin_call(std::string_view name);

// The handler that routes plugin calls of `plugins` and hands every other
// command to `next`.
CommandHandler route_plugin_commands(std::vector<Plugin> plugins, CommandHandler next);

// A channel reference is a JSON string of 1 to 64 letters, digits, "-" and
// "_" that the page chose; its messages are the event "channel:<reference>".
Outcome<std::string> channel_event_name(const std::string& reference);

}  // namespace lumivora::shell
