/*
 * Joins the start-up routine to two services it takes as hooks: the updater cache clean-up and the
 * handling of links and files given at launch. setup_app passes both, with the app's shared state,
 * to startup::setup_app, which dispatches the launch items only after the library has opened.
 */
#include "app/setup.h"

#include <filesystem>

#include "app/opened_files.h"
#include "app_state/native_state.h"
#include "commands/updater_commands.h"
#include "shell/app.h"
#include "startup/setup_hook.h"
#include "updater/updater_cache.h"
#include "video_sessions/openable_videos.h"
#include "models/failure.h"

namespace lumivora::app {

using models::fail;
namespace {

std::string working_folder() {
  // With the error_code form a working folder that no longer exists gives an empty string instead
  // of an exception.
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

void dispatch_launch_items(shell::App& app, app_state::NativeState& state) {
  // Files the user drops on the window may be opened by path, like chosen ones.
  app.on_file_drop(
      [&state](const std::vector<std::string>& paths) { video_sessions::remember_handed_files(state, paths); });
  // The handler captures app and state by reference, so both must still exist whenever it runs.
  app.on_deep_link([&app, &state](const std::vector<std::string>& urls) { dispatch_incoming_urls(app, state, urls); });
  if (const auto launch = app.deep_link_launch_urls(); !launch.empty()) dispatch_incoming_urls(app, state, launch);
  dispatch_incoming_urls(app, state, queue_open_files(app.launch_args(), working_folder()));
}

}  // namespace

Outcome<void> setup_app(shell::App& app) {
  auto state = app.state<app_state::NativeState>();
  if (!state) return fail("state not managed for field `state` on command `setup`");
  startup::SetupHooks hooks;
  hooks.clean_updater_cache = [&app]() { return updater::clean_updater_cache(commands::updater_context_for_app(app)); };
  hooks.dispatch_launch_items = dispatch_launch_items;
  return startup::setup_app(app, state, hooks);
}

}  // namespace lumivora::app
