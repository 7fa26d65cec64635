#pragma once
// The updater commands: status, check, download, install, installer save,
// repair and the download page; and the install sequence that stops all work
// before the checked installer starts.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_frame.h"
#include "models/transfer_settings.h"
#include "updater/update_download.h"
#include "updater/update_state.h"

namespace lumivora::shell {
class App;
class Dialogs;
class Opener;
}  // namespace lumivora::shell

namespace lumivora::commands {

inline constexpr std::chrono::seconds kInstallGateWait{15};

using DownloadTicketPtr = std::shared_ptr<updater::DownloadTicket>;

// Where and how the new version replaces the running one.
struct InstallTarget {
  std::optional<std::string> appimage;    // the running AppImage ($APPIMAGE); none for a packaged install
  std::vector<std::string> program_args;  // the arguments of this run, without the program
  std::function<void()> quit;             // ends the program once the new one runs
};

// The installer an install starts, looked up once all work is at rest. The
// updater's own (recorded) one is forgotten when its re-check fails.
struct InstallerSource {
  std::function<Outcome<updater::VerifiedInstaller>()> find;
  bool recorded = true;
};
InstallerSource recorded_installer(const updater::UpdaterContext& context);
// The install sequence of updater_install for any verified installer: all
// work stops, the file is checked again on an open descriptor, put in place
// of the running AppImage, checked there again and started.
Outcome<void> install_verified_installer(const updater::UpdaterContext& context, const StatePtr& state,
                                         const InstallTarget& target, const InstallerSource& source);

// The updater as this program runs it: its context's configuration and
// version, the update cache, events and the blocking pool of `app`.
updater::UpdaterContext updater_context_for_app(shell::App& app);
InstallTarget install_target_for_app(shell::App& app);

Answer<models::UpdateStatus> updater_status(const updater::UpdaterContext& context);
// Beside a running download it answers the current status at once: that
// download fetches the release the last check accepted.
Answer<models::UpdateStatus> updater_check(const updater::UpdaterContext& context);
// Ends at once when updater_cancel_download is called, also while it waits
// for the updater or for a thread (updater_repair likewise): the ticket is
// taken when the call arrives.
Answer<models::UpdateStatus> updater_download(const updater::UpdaterContext& context, const DownloadTicketPtr& ticket);
// Stops every update download asked for so far; null.
Outcome<void> updater_cancel_download();
// Answers null once the new version runs (and the program quits).
Outcome<void> updater_install(const updater::UpdaterContext& context, const StatePtr& state,
                              const InstallTarget& target);
Outcome<void> updater_repair(const updater::UpdaterContext& context, const StatePtr& state, const InstallTarget& target,
                             const DownloadTicketPtr& ticket);
// The saved path, or null when the dialog was cancelled.
Answer<std::optional<std::string>> updater_save_installer(const updater::UpdaterContext& context,
                                                          shell::Dialogs& dialogs, const StatePtr& state);
Outcome<void> updater_open_download_page(shell::Opener& opener);

}  // namespace lumivora::commands
