#include "commands/updater_commands.h"

#include "app_context/deployment.h"
#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/transfers.h"
#include "commands/save_destinations.h"
#include "platform/known_folders.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "startup/app_host.h"
#include "updater/updater_environment.h"
#include "shell/opener.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater/updater_cache.h"
#include "video_sessions/video_export.h"

namespace lumivora::commands {
namespace {

using Failure = std::unexpected<std::string>;
constexpr const char* kAlreadyInstalling = "An update is already being installed";
// How long a wait for the operation lock goes before it looks again at what else runs.
constexpr std::chrono::milliseconds kOperationSlice{100};

Answer status_answer(const std::expected<updater::UpdateStatus, std::string>& status) {
  if (!status) return Failure(status.error());
  return json_answer(*status);
}

std::unique_lock<std::timed_mutex> hold_operation(const updater::UpdaterContext& context) {
  return std::unique_lock(*context.state->operation_lock);
}

// The operation lock for a download, waited for in slices so that a cancel
// also ends a download still waiting for its turn; not owned once cancelled.
std::unique_lock<std::timed_mutex> hold_operation_for(const updater::UpdaterContext& context,
                                                      const updater::DownloadTicket& ticket) {
  std::unique_lock held(*context.state->operation_lock, std::defer_lock);
  while (!ticket.cancelled() && !held.try_lock_for(kOperationSlice)) {}
  if (ticket.cancelled() && held.owns_lock()) held.unlock();
  return held;
}

std::expected<void, std::string> ready_for_install(app_state::NativeState& state) {
  return app_state::check_ready_for_update_install(state, [](catalog::Catalog& c) -> std::expected<bool, std::string> {
    return LUMIVORA_TRY(catalog::has_active_transfers(c));
  });
}

// Clears the update flags again unless the new version started.
class UpdateFlags {
 public:
  explicit UpdateFlags(app_state::NativeState& state) : state_(state) {}
  ~UpdateFlags() {
    if (!armed_) return;
    state_.update_installing = false;
    state_.update_preparing = false;
  }
  bool begin() {
    bool expected = false;
    armed_ = state_.update_preparing.compare_exchange_strong(expected, true);
    return armed_;
  }
  void keep() { armed_ = false; }

 private:
  app_state::NativeState& state_;
  bool armed_ = false;
};

// The recorded installer checked again; one that fails is forgotten and deleted.
Outcome<updater::OpenInstaller> recheck_installer(const updater::UpdaterContext& context,
                                                  const updater::VerifiedInstaller& installer) {
  auto checked = updater::check_cached_installer(installer);
  if (checked) return checked;
  if (auto failed = updater::fail_update_and_discard_installer(context, installer.path, checked.error()); !failed)
    return Failure(failed.error());
  return Failure(checked.error());
}

void stop_storage_scans(app_state::NativeState& state) {
  for (auto* scans : {&state.device_storage_scans, &state.unused_data_scans})
    (void)scans->with([](auto& map) {
      for (auto& [id, flag] : map) flag->store(true);
    });
}

// Stops all work, then starts the checked installer in place of this program.
Answer install_sequence(const updater::UpdaterContext& context, app_state::NativeState& state,
                        const InstallTarget& target, const InstallerSource& source) {
  auto fail_start = [&](const std::string& text) -> Answer {
    auto status = updater::get_update_status(context);
    if (status)
      (void)updater::publish_update_status(context, updater::update_status_with_error(*status, text, std::nullopt));
    return Failure(text);
  };
  if (state.update_preparing || state.update_installing) return Failure(kAlreadyInstalling);
  // A video export whose page went away would otherwise hold the install off forever.
  if (auto idle = video_sessions::cancel_idle_video_exports(state, video_sessions::kAbandonedExportIdle); !idle)
    return Failure(idle.error());
  // Open work is what the user has to act on first, whatever the state of the download.
  if (auto ready = ready_for_install(state); !ready) return Failure(ready.error());
  if (auto found = source.find(); !found) return Failure(found.error());
  // A program installed by the system's package manager is updated by it: the
  // user gets the new version from the download page, and no work is stopped for nothing.
  if (!target.appimage)
    return fail_start(
        "This copy of Lumivora was not installed as an AppImage; get the new version from the "
        "download page");
  UpdateFlags flags(state);
  if (!flags.begin()) return Failure(kAlreadyInstalling);
  if (auto ready = ready_for_install(state); !ready) return Failure(ready.error());
  stop_storage_scans(state);
  {
    auto gate = state.work_gate->write_for(kInstallGateWait);
    if (!gate) return Failure(std::string("Timed out while waiting for active work to stop for the update"));
    state.update_installing = true;
    if (auto ready = ready_for_install(state); !ready) return Failure(ready.error());
    auto maintenance = state.cache_maintenance.write();
    if (!maintenance) return Failure(maintenance.error());
    auto catalog = app_state::catalog_handle(state);
    if (!catalog) return Failure(catalog.error());
    if (!catalog::checkpoint_catalog(**catalog))
      return Failure(std::string("The photo catalog is still busy. Try installing again shortly."));
  }

  // With all work at rest the installer is looked up again and checked byte for byte.
  auto installer = source.find();
  if (!installer) return Failure(installer.error());
  auto checked = source.recorded ? recheck_installer(context, *installer) : updater::check_cached_installer(*installer);
  if (!checked) return Failure(checked.error());
  if (auto copied = updater::copy_verified_installer(*target.appimage, *checked, installer->size); !copied)
    return fail_start(copied.error());
  // The copy in place is checked again and that very file is started.
  updater::VerifiedInstaller placed = *installer;
  placed.path = *target.appimage;
  auto installed = updater::check_cached_installer(placed);
  if (!installed) return fail_start(installed.error());
  auto status = updater::get_update_status(context);
  if (!status) return Failure(status.error());
  status->state = "installing";
  (void)updater::publish_update_status(context, *status);
  std::vector<std::string> args{*target.appimage};
  args.insert(args.end(), target.program_args.begin(), target.program_args.end());
  if (auto launched = updater::launch_update_installer(*installed, args); !launched)
    return fail_start(launched.error());
  flags.keep();
  if (target.quit) target.quit();
  return null_answer();
}

}  // namespace

InstallerSource recorded_installer(const updater::UpdaterContext& context) {
  return {[state = context.state] { return updater::get_verified_installer(*state); }, true};
}

Answer install_verified_installer(const updater::UpdaterContext& context, const StatePtr& state,
                                  const InstallTarget& target, const InstallerSource& source) {
  auto held = hold_operation(context);
  return install_sequence(context, *state, target, source);
}

updater::UpdaterContext updater_context_for_app(shell::App& app) {
  auto folders = platform::known_folders();
  updater::UpdaterSettings settings{app.context().updater_config, app.context().package.version,
                                    folders ? folders->app_cache : std::string()};
  return updater::make_updater_context(settings, startup::host_for_app(app), app.state<app_state::UpdaterState>(),
                                       [state = app.state<app_state::NativeState>(), &runtime = app.runtime()] {
                                         // An update download gives up as soon as the program starts to end.
                                         return (state && state->exiting.load()) || runtime.stopping();
                                       });
}

InstallTarget install_target_for_app(shell::App& app) {
  InstallTarget target;
  target.appimage = updater::running_appimage();
  const auto& args = app.launch_args();
  if (args.size() > 1) target.program_args.assign(args.begin() + 1, args.end());
  target.quit = [&app] { app.quit(); };
  return target;
}

Answer updater_status(const updater::UpdaterContext& context) {
  return status_answer(updater::get_update_status(context));
}

Answer updater_check(const updater::UpdaterContext& context) {
  std::unique_lock held(*context.state->operation_lock, std::defer_lock);
  while (!held.try_lock_for(kOperationSlice))
    if (context.state->downloads_running.load() > 0) return status_answer(updater::get_update_status(context));
  return status_answer(updater::check_for_update(context, false));
}

Answer updater_download(const updater::UpdaterContext& context, const DownloadTicketPtr& ticket_ptr) {
  const updater::DownloadTicket& ticket = *ticket_ptr;
  auto held = hold_operation_for(context, ticket);
  if (!held) return Failure(std::string(updater::kDownloadCancelled));
  return status_answer(updater::download_update(context, &ticket.flag()));
}

Answer updater_cancel_download() {
  updater::cancel_update_downloads();
  return null_answer();
}

Answer updater_install(const updater::UpdaterContext& context, const StatePtr& state, const InstallTarget& target) {
  auto held = hold_operation(context);
  return install_sequence(context, *state, target, recorded_installer(context));
}

Answer updater_repair(const updater::UpdaterContext& context, const StatePtr& state, const InstallTarget& target,
                      const DownloadTicketPtr& ticket_ptr) {
  const updater::DownloadTicket& ticket = *ticket_ptr;
  auto held = hold_operation_for(context, ticket);
  if (!held) return Failure(std::string(updater::kDownloadCancelled));
  auto first = updater::check_for_update(context, false);
  if (!first) return Failure(first.error());
  if (first->state == "up-to-date") {
    auto repair = updater::check_for_update(context, true);
    if (!repair) return Failure(repair.error());
    if (repair->state != "available")
      return Failure(std::string("No signed repair installer is available for this exact version"));
  } else if (first->state != "available") {
    return Failure(std::string("The latest update status does not allow a repair install"));
  }
  auto downloaded = updater::download_update(context, &ticket.flag());
  if (!downloaded) return Failure(downloaded.error());
  return install_sequence(context, *state, target, recorded_installer(context));
}

Answer updater_save_installer(const updater::UpdaterContext& context, shell::Dialogs& dialogs, const StatePtr& state) {
  auto held = hold_operation(context);
  auto installer = updater::get_verified_installer(*context.state);
  if (!installer) return Failure(installer.error());
  auto checked = recheck_installer(context, *installer);
  if (!checked) return Failure(checked.error());
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::SaveFile;
  request.title = "Save Lumivora installer";
  request.default_name = installer->file_name;
  request.filters = {{"AppImage", {"AppImage"}}};
  auto chosen = dialogs.pick(request);
  if (!chosen || chosen->empty() || chosen->front().empty()) return null_answer();
  const std::string destination = chosen->front();
  if (auto safe = check_save_destination(*state, destination); !safe) return Failure(safe.error());
  if (auto copied = updater::copy_verified_installer(destination, *checked, installer->size); !copied)
    return Failure(copied.error());
  return json::write_json(json::Value(destination));
}

Answer updater_open_download_page(shell::Opener& opener) {
  const std::string page = "https://" + std::string(app_context::deployment::kMakerDomain) + "/desktop/download";
  if (auto opened = opener.open_url(page); !opened) return Failure(opened.error());
  return null_answer();
}

}  // namespace lumivora::commands
