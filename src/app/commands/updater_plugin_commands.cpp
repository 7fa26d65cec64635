#include "commands/updater_plugin_commands.h"

#include "app_state/native_state.h"
#include "commands/updater_commands.h"
#include "shell/plugin_commands.h"
#include "updater/plugin_installer.h"
#include "updater/update_download.h"
#include "updater_plugin/plugin_commands.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

using Plugin = std::shared_ptr<updater_plugin::UpdaterPlugin>;

updater_plugin::PluginServices services_for(shell::App& app, DownloadTicketPtr ticket) {
  return updater_plugin_services(updater_context_for_app(app), app.state<app_state::NativeState>(),
                                 install_target_for_app(app), std::move(ticket));
}

updater_plugin::ChannelOpen channels_for(shell::App& app) {
  return [&app](const json::Value& reference) -> Outcome<updater_plugin::ChannelSend> {
    if (!reference.is_string()) return fail("a channel reference is a string");
    auto event = LUMIVORA_TRY(shell::channel_event_name(reference.as_string()));
    return [&app, name = event](std::string_view message) { app.emit(name, message); };
  };
}

}  // namespace

updater_plugin::PluginServices updater_plugin_services(const updater::UpdaterContext& context, StatePtr state,
                                                       InstallTarget target, DownloadTicketPtr ticket) {
  updater_plugin::PluginServices services;
  services.client_hook = [context, ticket](updater_plugin::GetSettings& settings) {
    updater::configure_download_client(context, settings);
    settings.abandon = [abandon = context.abandon, ticket] {
      return (ticket && ticket->cancelled()) || (abandon && abandon());
    };
  };
  services.verify = [](std::string_view bytes, const updater_plugin::Update& update) {
    return updater::verify_update_signature(bytes, update.signature, update.config.pubkey);
  };
  // Verified bytes take the program's own road: kept in the update cache, checked
  // again on an open descriptor once all work is at rest, and only an AppImage starts.
  services.install = [context, state = std::move(state), target = std::move(target)](
                         const updater_plugin::Update& update,
                         const updater_plugin::DownloadedBytes& bytes) -> Outcome<void> {
    auto staged = LUMIVORA_TRY(updater::stage_plugin_installer(context, update.app_name, update.version, bytes.bytes));
    const updater::VerifiedInstaller installer = staged;
    // Each call hands out its own copy of the one verified installer.
    auto copy = [installer] { return installer; };  // NOLINT(performance-no-automatic-move)
    auto answer = install_verified_installer(context, state, target, {std::move(copy), false});
    if (answer) return {};
    std::error_code ignored;
    std::filesystem::remove(installer.path, ignored);
    return std::unexpected(std::move(answer).error());
  };
  return services;
}

shell::Plugin updater_shell_plugin() {
  auto plugin = std::make_shared<Plugin>();
  shell::Plugin p;
  p.name = "updater";
  p.setup = [plugin](shell::App& app) -> Outcome<void> {
    const auto context = updater_context_for_app(app);
    auto state = LUMIVORA_TRY(updater_plugin::setup_updater_plugin(context.source.config_json));
    auto version = models::parse_semver(context.source.installed_version);
    if (!version) return std::unexpected(version.error().prefixed("The installed version is not valid SemVer: "));
    *plugin = std::make_shared<updater_plugin::UpdaterPlugin>(std::move(state), "Lumivora", std::move(*version));
    return {};
  };
  p.commands = [plugin](shell::App& app, shell::CommandRequest& request, std::string_view command) {
    // Bytes are no arguments: parsed as nothing.
    auto args =
        json::parse_json(request.payload.is_bytes ? std::string_view() : std::string_view(request.payload.data));
    if (!args || !args->is_object())
      return request.reply.fail(Failure("The arguments of command " + request.name + " are not a JSON object"));
    if (!*plugin) return request.reply.fail(Failure("The updater plugin is not set up"));
    // Taken as the call arrives, so that updater_cancel_download also ends a call still queued.
    auto ticket = command.starts_with("download") ? std::make_shared<updater::DownloadTicket>() : nullptr;
    // A download may take long or stall: it holds a thread of the network lane, never one that serves the page.
    app.runtime().spawn_long(
        shell::kNetworkLane, [&app, target = *plugin, reply = request.reply, ticket, page = request.window_label,
                              command = std::string(command), args = std::move(*args)] {
          auto answer = target->run(page, command, args, services_for(app, ticket), channels_for(app));
          if (!answer) reply.fail(answer.error());
          else reply.json(std::move(*answer));
        });
  };
  return p;
}

}  // namespace lumivora::commands
