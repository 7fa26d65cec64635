#pragma once
// The updater's shared state and its one record for the front end: reading,
// publishing ("updater:changed") and changing the status, and the checked
// update with its verified installer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_state/task_host.h"
#include "app_state/updater_state.h"
#include "models/failure.h"
#include "models/transfer_settings.h"
#include "updater/release_manifest.h"
#include "updater_plugin/release_check.h"

namespace lumivora::updater {

using models::UpdateStatus;

inline constexpr const char* kUpdaterChanged = "updater:changed";
// How this copy gets a new version: it replaces its own AppImage, or (a copy
// installed by the system's package manager) the user is sent to the download page.
inline constexpr const char* kInstallAndRelaunch = "install-and-relaunch";
inline constexpr const char* kDownloadPageDelivery = "download-page";

struct VerifiedInstaller {
  std::filesystem::path path;
  std::string file_name;
  std::string sha256;
  std::uint64_t size = 0;
};

struct CheckedUpdate {
  updater_plugin::Update update;
  ValidatedArtifact artifact;
  std::optional<VerifiedInstaller> installer;
};

// Everything an updater operation reaches.
struct UpdaterContext {
  app_state::TaskHost host;
  std::shared_ptr<app_state::UpdaterState> state;
  ReleaseSource source;
  std::filesystem::path cache_root;    // <application cache>/updater
  std::optional<std::string> ca_file;  // none: the system's trusted roots
  std::chrono::milliseconds check_limit{30000};
  std::function<bool()> abandon;  // true once the program is ending
  std::string delivery_mode = kInstallAndRelaunch;
};

UpdateStatus initial_update_status(const UpdaterContext& context);
Outcome<UpdateStatus> get_update_status(const UpdaterContext& context);
// Stores the status, then emits it as "updater:changed".
Outcome<void> publish_update_status(const UpdaterContext& context, const UpdateStatus& status);
UpdateStatus update_status_with_error(UpdateStatus status, const std::string& text,
                                      const std::optional<std::string>& checked_at);
UpdateStatus apply_verified_installer(UpdateStatus status, const VerifiedInstaller& installer);

Outcome<VerifiedInstaller> get_verified_installer(app_state::UpdaterState& state);
Outcome<std::optional<VerifiedInstaller>> peek_verified_installer(app_state::UpdaterState& state);
Outcome<std::optional<CheckedUpdate>> copy_checked_update(app_state::UpdaterState& state);
// Replaces the checked update; the replaced one's installer file is deleted.
Outcome<void> store_checked_update(app_state::UpdaterState& state, std::optional<CheckedUpdate> checked);
// Stores `checked`, carrying the installer over from an equal earlier release.
Outcome<std::optional<VerifiedInstaller>> store_checked_update_keeping_installer(app_state::UpdaterState& state,
                                                                                 CheckedUpdate checked);
// Forgets the installer at `path` (deleting its file) and publishes "error".
Outcome<void> fail_update_and_discard_installer(const UpdaterContext& context, const std::filesystem::path& path,
                                                const std::string& text);

std::string now_rfc3339();

}  // namespace lumivora::updater
