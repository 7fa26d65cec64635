/*
 * Runs the updater's operations one at a time and replaces the running program with a checked
 * installer. Check, download, install, repair and installer save share the operation lock in the
 * updater state; reading the status and cancelling downloads do without it, so they work while
 * another operation holds it. Install and repair both end in `install_sequence`, which expects its
 * caller to hold that lock. The sequence refuses new work through two flags in the native state,
 * waits for running work to end, and only then copies and starts the installer. A failure on the
 * way clears the flags, so the program can go on working.
 */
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
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

constexpr const char* kAlreadyInstalling = "An update is already being installed";
// How long a wait for the operation lock goes before it looks again at what else runs.
constexpr std::chrono::milliseconds kOperationSlice{100};

// Waits without a time limit. The mutex is not recursive, so a caller that already holds it must
// not come here again.
std::unique_lock<std::timed_mutex> hold_operation(const updater::UpdaterContext& context) {
  return std::unique_lock(*context.state->operation_lock);
}

// The operation lock for a download, waited for in slices so that a cancel
// also ends a download still waiting for its turn; not owned once cancelled.
std::unique_lock<std::timed_mutex> hold_operation_for(const updater::UpdaterContext& context,
                                                      const updater::DownloadTicket& ticket) {
  std::unique_lock held(*context.state->operation_lock, std::defer_lock);
  // Each round waits at most 100 ms for the lock, so a cancel is noticed within about that time
  // even if the lock stays taken.
  while (!ticket.cancelled() && !held.try_lock_for(kOperationSlice)) {}
  // A cancel may arrive just as the lock is won. Letting go here keeps one rule for callers: a
  // lock that is not owned means cancelled.
  if (ticket.cancelled() && held.owns_lock()) held.unlock();
  return held;
}

Outcome<void> ready_for_install(app_state::NativeState& state) {
  return app_state::check_ready_for_update_install(
      state, [](catalog::Catalog& c) { return catalog::has_active_transfers(c); });
}

// Clears the update flags again unless the new version started.
class UpdateFlags {
 public:
  explicit UpdateFlags(app_state::NativeState& state) : state_(state) {}
  // Does nothing unless `begin` succeeded, so an attempt that lost to another install leaves that
  // install's flags alone.
  ~UpdateFlags() {
    if (!armed_) return;
    state_.update_installing = false;
    state_.update_preparing = false;
  }
  // The exchange is atomic: of two installs that both saw the flag as false, one sets it and the
  // other gets false back.
  bool begin() {
    bool expected = false;
    armed_ = state_.update_preparing.compare_exchange_strong(expected, true);
    return armed_;
  }
  // Leaves both flags set when the object goes away, so work stays shut out while the program
  // quits.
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
  // If forgetting the installer fails, that failure is returned in place of the check's. The
  // message is read here, before the error is moved out below.
  LUMIVORA_TRY(updater::fail_update_and_discard_installer(context, installer.path, checked.error().message()));
  return std::unexpected(std::move(checked).error());
}

// Only raises the stop flag of each registered scan and does not wait for the scans to end.
void stop_storage_scans(app_state::NativeState& state) {
  for (auto* scans : {&state.device_storage_scans, &state.unused_data_scans})
    (void)scans->with([](auto& map) {
      for (auto& [id, flag] : map) flag->store(true);
    });
}

// Stops all work, then starts the checked installer in place of this program.
Outcome<void> install_sequence(const updater::UpdaterContext& context, app_state::NativeState& state,
                               const InstallTarget& target, const InstallerSource& source) {
  // The status shows the text; the answer keeps the failure's kind.
  auto fail_start = [&](const Failure& failure) -> Outcome<void> {
    auto status = updater::get_update_status(context);
    if (status)
      (void)updater::publish_update_status(context,
                                           updater::update_status_with_error(*status, failure.message(), std::nullopt));
    return std::unexpected(failure);
  };
  // A cheap early exit that leaves idle exports untouched. It is no guarantee, as another install
  // may start right after it; `begin` below decides.
  if (state.update_preparing || state.update_installing) return fail(kAlreadyInstalling);
  // A video export whose page went away would otherwise hold the install off forever.
  LUMIVORA_TRY(video_sessions::cancel_idle_video_exports(state, video_sessions::kAbandonedExportIdle));
  // Open work is what the user has to act on first, whatever the state of the download.
  LUMIVORA_TRY(ready_for_install(state));
  // The result is dropped on purpose: this only makes sure an installer exists before any work is
  // stopped for it.
  LUMIVORA_TRY(source.find());
  // A program installed by the system's package manager is updated by it: the
  // user gets the new version from the download page, and no work is stopped for nothing.
  if (!target.appimage)
    return fail_start(
        Failure("This copy of Lumivora was not installed as an AppImage; get the new version from the "
                "download page"));
  UpdateFlags flags(state);
  if (!flags.begin()) return fail(kAlreadyInstalling);
  // Asked again now that the preparing flag is up, since work may have begun between the first
  // check and the flag.
  LUMIVORA_TRY(ready_for_install(state));
  stop_storage_scans(state);
  {
    // Waits up to 15 seconds for exclusive hold of the work gate. On a timeout the return destroys
    // `flags`, which opens the program for work again.
    auto gate = state.work_gate->write_for(kInstallGateWait);
    if (!gate) return fail("Timed out while waiting for active work to stop for the update");
    state.update_installing = true;
    // The third check covers what running work left behind while the gate was awaited, such as a
    // transfer queued by a call that was already under way.
    LUMIVORA_TRY(ready_for_install(state));
    auto maintenance = LUMIVORA_TRY(state.cache_maintenance.write());
    auto catalog = app_state::catalog_handle(state);
    if (!catalog) return std::unexpected(std::move(catalog).error());
    // The checkpoint is made while gate and cache maintenance are both held. Both are released at
    // the end of this block, but the two flags stay set and keep guarding the steps that follow.
    if (!catalog::checkpoint_catalog(**catalog))
      return fail("The photo catalog is still busy. Try installing again shortly.");
  }

  // With all work at rest the installer is looked up again and checked byte for byte.
  auto installer = LUMIVORA_TRY(source.find());
  // Only the recorded installer is forgotten and deleted on failure. Another source's file is just
  // checked, and its caller has to clean it up.
  auto checked =
      LUMIVORA_TRY(source.recorded ? recheck_installer(context, installer)
                                   : Outcome<updater::OpenInstaller>(updater::check_cached_installer(installer)));
  if (auto copied = updater::copy_verified_installer(*target.appimage, checked, installer.size); !copied)
    return fail_start(copied.error());
  // The copy in place is checked again and that very file is started.
  updater::VerifiedInstaller placed = installer;
  // Only the path changes, so the copy is measured against the same expected values as the
  // original.
  placed.path = *target.appimage;
  auto installed = updater::check_cached_installer(placed);
  if (!installed) return fail_start(installed.error());
  auto status = LUMIVORA_TRY(updater::get_update_status(context));
  // Published before the launch; if the launch fails, `fail_start` replaces this state with the
  // error.
  status.state = "installing";
  (void)updater::publish_update_status(context, status);
  // The program path comes first, as in any argument list. A run started with `--a b` gives the
  // path, `--a`, `b`.
  std::vector<std::string> args{*target.appimage};
  args.insert(args.end(), target.program_args.begin(), target.program_args.end());
  if (auto launched = updater::launch_update_installer(*installed, args); !launched)
    return fail_start(launched.error());
  // Must come before the return, or the destructor would clear the flags while the program is
  // still quitting.
  flags.keep();
  if (target.quit) target.quit();
  return {};
}

}  // namespace

InstallerSource recorded_installer(const updater::UpdaterContext& context) {
  return {[state = context.state] { return updater::get_verified_installer(*state); }, true};
}

// Takes the operation lock itself, so it must not be called by code that holds it; the commands
// below that do call `install_sequence` directly.
Outcome<void> install_verified_installer(const updater::UpdaterContext& context, const StatePtr& state,
                                         const InstallTarget& target, const InstallerSource& source) {
  auto held = hold_operation(context);
  return install_sequence(context, *state, target, source);
}

// Without known folders the cache path stays empty. The context keeps a reference to the app's
// runtime, so the app must outlive it.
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
  // The first launch argument is the program itself and is left out; with one argument or none the
  // list stays empty.
  if (args.size() > 1) target.program_args.assign(args.begin() + 1, args.end());
  target.quit = [&app] { app.quit(); };
  return target;
}

Answer<models::UpdateStatus> updater_status(const updater::UpdaterContext& context) {
  return answer_of(updater::get_update_status(context));
}

Answer<models::UpdateStatus> updater_check(const updater::UpdaterContext& context) {
  std::unique_lock held(*context.state->operation_lock, std::defer_lock);
  // After each 100 ms without the lock the download count is read. With a download running the
  // current status is the answer; behind any other operation the wait goes on.
  while (!held.try_lock_for(kOperationSlice))
    if (context.state->downloads_running.load() > 0) return answer_of(updater::get_update_status(context));
  return answer_of(updater::check_for_update(context, false));
}

Answer<models::UpdateStatus> updater_download(const updater::UpdaterContext& context,
                                              const DownloadTicketPtr& ticket_ptr) {
  const updater::DownloadTicket& ticket = *ticket_ptr;
  auto held = hold_operation_for(context, ticket);
  if (!held) return fail(FailureKind::Cancelled, updater::kDownloadCancelled);
  return answer_of(updater::download_update(context, &ticket.flag()));
}

// Takes no operation lock, because the download to be stopped is the one holding it.
Outcome<void> updater_cancel_download() {
  updater::cancel_update_downloads();
  return {};
}

Outcome<void> updater_install(const updater::UpdaterContext& context, const StatePtr& state,
                              const InstallTarget& target) {
  auto held = hold_operation(context);
  return install_sequence(context, *state, target, recorded_installer(context));
}

// Check, download and install share one hold of the lock, so no other operation can change the
// accepted release or the installer in between.
Outcome<void> updater_repair(const updater::UpdaterContext& context, const StatePtr& state, const InstallTarget& target,
                             const DownloadTicketPtr& ticket_ptr) {
  const updater::DownloadTicket& ticket = *ticket_ptr;
  auto held = hold_operation_for(context, ticket);
  if (!held) return fail(FailureKind::Cancelled, updater::kDownloadCancelled);
  auto first = LUMIVORA_TRY(updater::check_for_update(context, false));
  // A newer release is simply installed. With "up-to-date" the second check passes true to ask for
  // this same version again, and only "available" lets it continue. Any other first state, such as
  // a failed check, ends the repair.
  if (first.state == "up-to-date") {
    auto repair = LUMIVORA_TRY(updater::check_for_update(context, true));
    if (repair.state != "available") return fail("No signed repair installer is available for this exact version");
  } else if (first.state != "available") {
    return fail("The latest update status does not allow a repair install");
  }
  LUMIVORA_TRY(updater::download_update(context, &ticket.flag()));
  return install_sequence(context, *state, target, recorded_installer(context));
}

// The lock is held while the dialog is open, so the installer cannot be replaced by another
// updater operation before it is copied.
Answer<std::optional<std::string>> updater_save_installer(const updater::UpdaterContext& context,
                                                          shell::Dialogs& dialogs, const StatePtr& state) {
  auto held = hold_operation(context);
  auto installer = LUMIVORA_TRY(updater::get_verified_installer(*context.state));
  auto checked = LUMIVORA_TRY(recheck_installer(context, installer));
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::SaveFile;
  request.title = "Save Lumivora installer";
  request.default_name = installer.file_name;
  request.filters = {{"AppImage", {"AppImage"}}};
  auto chosen = dialogs.pick(request);
  // A cancelled dialog, an empty list and an empty path all count as no choice and answer null,
  // not a failure.
  if (!chosen || chosen->empty() || chosen->front().empty()) return null_answer();
  const std::string destination = chosen->front();
  LUMIVORA_TRY(check_save_destination(*state, destination));
  // Copies from the file opened by the check above instead of looking the installer up by its path
  // again.
  LUMIVORA_TRY(updater::copy_verified_installer(destination, checked, installer.size));
  return json_answer(destination);
}

Outcome<void> updater_open_download_page(shell::Opener& opener) {
  const std::string page = "https://" + std::string(app_context::deployment::kMakerDomain) + "/desktop/download";
  LUMIVORA_TRY(opener.open_url(page));
  return {};
}

}  // namespace lumivora::commands
