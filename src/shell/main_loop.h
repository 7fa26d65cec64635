#pragma once
// The main thread's loop. A headless process runs one of its own on epoll,
// so it maps no GLib; the window library supplies GLib's loop, which GTK
// and WebKitGTK need, with the same watches.
#include <functional>
#include <memory>

namespace lumivora::shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Calls `on_readable` on the main thread whenever `fd` can be read, until unwatched.
  virtual void watch(int fd, std::function<void()> on_readable) = 0;
  virtual void unwatch(int fd) = 0;
  // Runs until quit() is called on the main thread, from a watch's call.
  virtual void run() = 0;
  virtual void quit() = 0;
};

std::unique_ptr<MainLoop> make_headless_loop();

}  // namespace lumivora::shell
