/*
 * Stands in for a window where none is opened: calls only record state, and queries return what
 * was last recorded. Nothing is drawn, and dragging, unminimizing and closing have no effect. The
 * flags are atomics and the theme string sits behind a mutex, so setters and queries can run on
 * different threads.
 */
#include <atomic>
#include <mutex>

#include "shell/window_factory.h"

namespace lumivora::shell {
namespace {

class HeadlessWindow final : public MainWindow {
 public:
  void show() override { visible_ = true; }
  void unminimize() override {}
  void set_focus() override { focused_ = true; }
  void set_fullscreen(bool on) override { fullscreen_ = on; }
  bool is_fullscreen() override { return fullscreen_; }
  void set_theme(std::optional<std::string> theme) override {
    std::lock_guard lock(mutex_);
    theme_ = std::move(theme);
  }
  std::optional<std::string> theme() override {
    std::lock_guard lock(mutex_);
    return theme_;
  }
  void start_dragging() override {}
  void toggle_maximize() override { maximized_ = !maximized_; }
  bool is_maximized() override { return maximized_; }
  bool is_visible() override { return visible_; }
  bool is_focused() override { return focused_; }
  void close() override {}

 private:
  // Visible and focused from the start, so a caller asking before show() or set_focus() gets true.
  std::atomic<bool> fullscreen_{false}, maximized_{false}, visible_{true}, focused_{true};
  std::mutex mutex_;
  std::optional<std::string> theme_;
};

}  // namespace

std::unique_ptr<MainWindow> make_headless_window() { return std::make_unique<HeadlessWindow>(); }

}  // namespace lumivora::shell
