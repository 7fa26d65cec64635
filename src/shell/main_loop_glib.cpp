/*
 * Drives GLib's default main context and turns each watched descriptor into a GLib source that
 * calls a stored function. The source holds only a raw pointer to that function, so the map owns
 * both together and a source is removed before its function is freed. Single tasks take a separate
 * path, as heap objects handed to the context.
 */
#include "shell/main_loop_glib.h"

#include <glib-unix.h>

#include <map>

namespace lumivora::shell {
namespace {

struct GlibTask {
  std::function<void()> task;
};

// Owns the task allocated by invoke_on_glib_main and frees it after the call; G_SOURCE_REMOVE
// keeps it from running twice.
gboolean run_glib_task(gpointer data) {
  auto* t = static_cast<GlibTask*>(data);
  t->task();
  delete t;
  return G_SOURCE_REMOVE;
}

gboolean call_watch(gint, GIOCondition, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

class GlibLoop final : public MainLoop {
 public:
  GlibLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GlibLoop() override {
    while (!watches_.empty()) unwatch(watches_.begin()->first);
    g_main_loop_unref(loop_);
  }

  void watch(int fd, std::function<void()> on_readable) override {
    // Held on the heap so that its address, given to GLib below, stays the same when the pointer
    // moves into the map.
    auto call = std::make_unique<std::function<void()>>(std::move(on_readable));
    const guint source = g_unix_fd_add(fd, G_IO_IN, &call_watch, call.get());
    watches_[fd] = {source, std::move(call)};
  }

  void unwatch(int fd) override {
    const auto found = watches_.find(fd);
    if (found == watches_.end()) return;
    g_source_remove(found->second.source);
    watches_.erase(found);
  }

  // A quit that comes before the loop runs (a library iterating the context
  // during start-up) is kept: g_main_loop_run would start over and lose it.
  void run() override {
    if (!quit_before_run_) g_main_loop_run(loop_);
    // Cleared so that an early quit cancels one run() and not the next.
    quit_before_run_ = false;
  }
  void quit() override {
    if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
    else quit_before_run_ = true;
  }

 private:
  struct Watch {
    guint source;
    std::unique_ptr<std::function<void()>> call;
  };
  GMainLoop* loop_;
  bool quit_before_run_ = false;
  std::map<int, Watch> watches_;
};

}  // namespace

std::unique_ptr<MainLoop> make_glib_loop() { return std::make_unique<GlibLoop>(); }

void invoke_on_glib_main(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_glib_task, new GlibTask{std::move(task)}, nullptr);
}

}  // namespace lumivora::shell
