#include "app/setup.h"

#include <filesystem>

#include "app/opened_files.h"
#include "app_state/native_state.h"
#include "platform/known_folders.h"
#include "shell/app.h"

namespace lumivora::app {
namespace {

std::string working_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

}  // namespace

// The catalog, update-cache clean-up, availability pass and folder watchers
// join here as their modules land; the folders, deep links and launch files
// are handled now.
std::expected<void, std::string> setup_app(shell::App& app) {
  auto state = app.state<app_state::NativeState>();
  if (!state) return std::unexpected(std::string("state not managed for field `state` on command `setup`"));
  auto folders = platform::known_folders();
  if (!folders) return std::unexpected(folders.error());

  app.on_deep_link([&app, state](const std::vector<std::string>& urls) { dispatch_incoming_urls(app, *state, urls); });
  if (const auto launch = app.deep_link_launch_urls(); !launch.empty()) dispatch_incoming_urls(app, *state, launch);
  dispatch_incoming_urls(app, *state, queue_open_files(app.launch_args(), working_folder()));
  return {};
}

}  // namespace lumivora::app
