#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "app_context/application_context.h"
#include "shell/dialogs.h"
#include "shell/opener.h"
#include "shell/window.h"

namespace lumivora::shell {

// The window "main" without a display: it keeps the state the page asks about.
std::unique_ptr<MainWindow> make_headless_window();

struct WebWindowOptions {
  std::string url;                       // the page's full address
  std::vector<std::string> allowed_hosts;  // "host:port" the view may navigate to
  Opener* opener = nullptr;              // other links go here
  std::function<void()> on_close;
  std::string after_load_script;         // test hook: run in the page once it has loaded
  const std::array<std::uint8_t, 16 * 16 * 4>* icon = nullptr;  // RGBA rows from the top
  // Sends a shell event to the pages ("window://drag-drop" with a JSON payload).
  std::function<void(std::string_view name, std::string json)> emit;
};

inline constexpr std::string_view kDragDropEvent = "window://drag-drop";

// A GTK window with a WebKitGTK view; call on the main thread after gtk_init.
std::expected<std::unique_ptr<MainWindow>, std::string> make_web_window(const app_context::WindowConfig& config,
                                                                         WebWindowOptions options);

// GTK file choosers (portal-aware) shown on the main thread.
std::unique_ptr<Dialogs> make_gtk_dialogs();

// Runs `task` on the main thread's GLib context.
void invoke_on_main(std::function<void()> task);

}  // namespace lumivora::shell
