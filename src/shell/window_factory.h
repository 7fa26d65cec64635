#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "shell/opener.h"
#include "shell/window.h"

namespace lumivora::shell {

// The window "main" without a display: it keeps the state the page asks about.
std::unique_ptr<MainWindow> make_headless_window();

struct WebWindowOptions {
  std::string url;                         // the page's full address
  std::vector<std::string> allowed_hosts;  // "host:port" the view may navigate to
  Opener* opener = nullptr;                // other links go here
  std::function<void()> on_close;
  // A close was asked while the page had work it must not lose: the page
  // decides (and asks to close again once it may).
  std::function<void()> on_close_refused;
  std::string after_load_script;                                // test hook: run in the page once it has loaded
  const std::array<std::uint8_t, 16 * 16 * 4>* icon = nullptr;  // RGBA rows from the top
  // Files dragged in from another program: "enter", "over" and "drop" with
  // their paths and the pointer's place in the view, "leave" without paths.
  std::function<void(std::string_view type, const std::vector<std::string>* paths, int x, int y)> on_drag;
};

inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
inline constexpr std::string_view kCloseRequestedEvent = "window://close-requested";

}  // namespace lumivora::shell
