/*
 * Recognizes plugin calls by name, finds the plugin and checks the window's permission before
 * running the command. The router wraps the next handler: names that do not parse as plugin calls
 * go on to it, while those that do never reach it, even when no plugin matches. A false result
 * means that the command was not taken; a refused permission counts as taken, since the reply
 * already carries the failure.
 */
#include "shell/plugin_commands.h"

#include <cctype>
#include <cstdlib>

#include "app_context/permissions.h"

namespace lumivora::shell {

using models::fail;
namespace {

// The calling window. A build with test hooks lets a request name the test
// window when LUMIVORA_TEST_PLUGIN_WINDOW names it too; a release build
// knows only the window "main".
std::string calling_window([[maybe_unused]] const CommandRequest& request) {
#ifdef LUMIVORA_TEST_HOOKS
  const char* allowed = std::getenv("LUMIVORA_TEST_PLUGIN_WINDOW");
  const auto named = find_header(request.headers, "X-Lumivora-Window");
  // The header alone is not enough: the environment variable and the fixed test label must both
  // match it, else the window is "main".
  if (allowed && named && *named == allowed && *named == app_context::kPluginTestWindowLabel)
    return std::string(*named);
#endif
  return std::string(app_context::kMainWindowLabel);
}

}  // namespace

std::optional<PluginCall> plugin_call(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // In "updater|check" the bar is at 7, giving "updater" and "check". Only the first bar splits,
  // so "a|b|c" gives "a" and "b|c"; an empty half gives none.
  const auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
  return PluginCall{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

CommandHandler route_plugin_commands(std::vector<Plugin> plugins, CommandHandler next) {
  return [plugins = std::move(plugins), next = std::move(next)](App& app, CommandRequest& request) -> bool {
    const auto call = plugin_call(request.name);
    if (!call) return next && next(app, request);
    const Plugin* plugin = nullptr;
    // Plugins without a command handler are passed over, and of two with the same name the later
    // one wins.
    for (const auto& p : plugins)
      if (p.name == call->plugin && p.commands) plugin = &p;
    if (!plugin) return false;
    // Set before the check so that the permission test and the plugin see the same window.
    request.window_label = calling_window(request);
    const std::string operation = call->plugin + "." + call->command;
    switch (app_context::check_permission(request.window_label, operation)) {
      case app_context::PermissionVerdict::Unknown:
        return false;
      case app_context::PermissionVerdict::NotAllowed:
        request.reply.fail(Failure("Command " + operation + " not allowed by ACL"));
        return true;
      case app_context::PermissionVerdict::Granted:
        plugin->commands(app, request, call->command);
        return true;
    }
    return false;
  };
}

Outcome<std::string> channel_event_name(const std::string& reference) {
  if (reference.empty() || reference.size() > 64) return fail("a channel reference has 1 to 64 characters");
  // Unsigned, because std::isalnum is undefined for negative char values.
  for (unsigned char c : reference)
    if (!std::isalnum(c) && c != '-' && c != '_')
      return fail("a channel reference holds only letters, digits, \"-\" and \"_\"");
  return "channel:" + reference;
}

}  // namespace lumivora::shell
