#pragma once
// The updater commands: status, check, download, install, installer save,
// repair and the download page; and the install sequence that stops all work
// before the checked installer starts.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_frame.h"
#include "updater/update_state.h"

namespace lumivora::shell {
class App;
class Dialogs;
class Opener;
}  // namespace lumivora::shell

namespace lumivora::commands {

inline constexpr std::chrono::seconds kInstallGateWait{15};

// Where and how the new version replaces the running one.
struct InstallTarget {
  std::optional<std::string> appimage;    // the running AppImage ($APPIMAGE); none for a packaged install
  std::vector<std::string> program_args;  // the arguments of this run, without the program
  std::function<void()> quit;             // ends the program once the new one runs
};

// The updater as this program runs it: its context's configuration and
// version, the update cache, events and the blocking pool of `app`.
updater::UpdaterContext updater_context_for_app(shell::App& app);
InstallTarget install_target_for_app(shell::App& app);

Answer updater_status(const updater::UpdaterContext& context);
Answer updater_check(const updater::UpdaterContext& context);
// Ends at once when updater_cancel_download is called, also while it waits
// for the updater (updater_repair likewise).
Answer updater_download(const updater::UpdaterContext& context);
// Stops every update download asked for so far; null.
Answer updater_cancel_download();
// Answers null once the new version runs (and the program quits).
Answer updater_install(const updater::UpdaterContext& context, const StatePtr& state, const InstallTarget& target);
Answer updater_repair(const updater::UpdaterContext& context, const StatePtr& state, const InstallTarget& target);
// The saved path, or null when the dialog was cancelled.
Answer updater_save_installer(const updater::UpdaterContext& context, shell::Dialogs& dialogs, const StatePtr& state);
Answer updater_open_download_page(shell::Opener& opener);

}  // namespace lumivora::commands
