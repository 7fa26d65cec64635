/*
 * Builds the callbacks through which library code emits events and starts background work, both
 * kinds of work passing through after_start before they reach the runtime.
 */
#include "startup/app_host.h"

#include "shell/app.h"

namespace lumivora::startup {

app_state::TaskHost host_for_app(shell::App& app) {
  return app_state::TaskHost{
      [&app](std::string_view event, std::string_view payload) { return app.emit(event, payload); },
      [&app](std::function<void()> task) {
        app.after_start([&app, task = std::move(task)]() mutable { app.runtime().spawn_blocking(std::move(task)); });
      },
      [&app](std::string_view lane, std::function<void()> task) {
        // The lane is copied because the view's text may be gone when the delayed task runs.
        app.after_start([&app, lane = std::string(lane), task = std::move(task)]() mutable {
          app.runtime().spawn_long(lane, std::move(task));
        });
      }};
}

}  // namespace lumivora::startup
