#pragma once
// The window toolkit (GTK and WebKitGTK) lives in its own library,
// "lumivora-window.so", loaded only when a window opens: a headless process
// never maps it, and the dynamic loader's start-up work stays small.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "app_context/application_context.h"
#include "shell/dialogs.h"
#include "shell/main_loop.h"
#include "shell/window_factory.h"

namespace lumivora::shell {

struct WindowToolkit {
  std::uint32_t version;
  // gtk_init_check on the main thread: false when no display can be opened.
  bool (*init)() noexcept;
  // GLib's main loop, which the toolkit needs; on the main thread after init.
  std::unique_ptr<MainLoop> (*make_main_loop)() noexcept;
  // A GTK window with a WebKitGTK view; on the main thread after init.
  std::expected<std::unique_ptr<MainWindow>, std::string> (*make_web_window)(const app_context::WindowConfig& config,
                                                                             WebWindowOptions options) noexcept;
  // GTK file choosers (portal-aware) shown on the main thread.
  std::unique_ptr<Dialogs> (*make_dialogs)() noexcept;
};

// The library's one entry point.
inline constexpr const char* kWindowToolkitEntry = "lumivora_window_toolkit";
inline constexpr const char* kWindowToolkitFile = "lumivora-window.so";

// Loads the library once, from beside the executable or, for an installed
// program, from <prefix>/lib/lumivora; it is never unloaded. The message says
// what is missing.
std::expected<const WindowToolkit*, std::string> load_window_toolkit();

}  // namespace lumivora::shell
