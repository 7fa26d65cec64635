#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "app_state/native_state.h"

namespace lumivora::shell {
class App;
}

namespace lumivora::app {

// Photo (jpg, jpeg, png, webp, heic, heif, insp) and video (mp4, m4v, mov,
// insv, osv) extensions, any letter case.
bool is_supported_media_path(std::string_view path);

// The URLs the launch arguments name, in order (the first argument is the
// program): file and sign-in URLs as they are, media paths as file URLs
// (relative ones against `cwd`); options and other files are skipped.
std::vector<std::string> queue_open_files(const std::vector<std::string>& args, const std::string& cwd);

struct IncomingItems {
  std::vector<std::string> callbacks;  // sign-in callback URLs
  std::vector<std::string> files;      // absolute paths
};

// Sorts URLs into sign-in callbacks and media files; everything else is dropped.
IncomingItems classify_incoming_urls(const std::vector<std::string>& urls);

// Queues new items, announces them ("auth-deep-link", "app:open-files") and
// brings the window forward; never fails.
void dispatch_incoming_urls(shell::App& app, app_state::NativeState& state, const std::vector<std::string>& urls);

// The single-instance hand-over of a second launch.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace lumivora::app
