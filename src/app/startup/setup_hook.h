#pragma once
// The start-up hook: opens the catalog, tidies the update cache, brings every
// library folder and standalone photo up to date with the file system and
// starts the folder watchers.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app_state/native_state.h"
#include "app_state/task_host.h"

namespace lumivora::shell {
class App;
}

namespace lumivora::startup {

struct SetupHooks {
  // The update-cache clean-up; a failure is logged and start-up goes on.
  std::function<Outcome<void>()> clean_updater_cache;
  // Deep links and files of the command line, handed over last.
  std::function<void(shell::App&, app_state::NativeState&)> dispatch_launch_items;
};

struct StartupFolders {
  std::string app_data;
  std::string local_app_data;
};

// Catalog, update cache, roots and standalone photos, in that order; an
// error ends start-up.
Outcome<void> open_library_at_startup(const app_state::TaskHost& host,
                                      const std::shared_ptr<app_state::NativeState>& state,
                                      const StartupFolders& folders,
                                      const std::function<Outcome<void>()>& clean_updater_cache);

// The shell's setup hook.
Outcome<void> setup_app(shell::App& app, const std::shared_ptr<app_state::NativeState>& state, const SetupHooks& hooks);

}  // namespace lumivora::startup
