#pragma once
// The updater plugin as the shell registers it under "updater": its
// configuration read at start-up, and its four commands run on the network
// lane with the program's own transport, signature check and install.
#include "commands/updater_commands.h"
#include "shell/app.h"
#include "updater_plugin/plugin_commands.h"

namespace lumivora::commands {

shell::Plugin updater_shell_plugin();

// What the plugin borrows for one call: the updater's transport (which
// `ticket`'s cancel also ends), its signature check and its install.
updater_plugin::PluginServices updater_plugin_services(const updater::UpdaterContext& context, StatePtr state,
                                                       InstallTarget target, DownloadTicketPtr ticket);

}  // namespace lumivora::commands
