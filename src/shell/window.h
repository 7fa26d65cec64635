#pragma once
#include <optional>
#include <string>

namespace lumivora::shell {

// The window "main" as the program drives it. Every call may come from any
// thread; implementations hand GTK work to the main thread.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual bool is_fullscreen() = 0;
  // None follows the system; else "light" or "dark".
  virtual void set_theme(std::optional<std::string> theme) = 0;
  virtual std::optional<std::string> theme() = 0;
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_visible() = 0;
  virtual bool is_focused() = 0;
  // Closes the window as its close button does: the page is asked first and
  // may keep it open. Without a window there is nothing to close.
  virtual void close() = 0;
  std::string label() const { return "main"; }
};

}  // namespace lumivora::shell
