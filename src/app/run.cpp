#include "app/run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/dispatch.h"
#include "app/opened_files.h"
#include "app/schemes.h"
#include "app/setup.h"
#include "app_context/application_context.h"
#include "app_state/native_state.h"
#include "app_state/updater_state.h"
#include "commands/snapshot_data.h"
#include "commands/updater_plugin_commands.h"
#include "photo_engine/row_runner.h"
#include "row_workers/row_parallel.h"
#include "shell/app.h"
#include "shell/quit_signals.h"
#include "video_sessions/video_export.h"

namespace lumivora::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// Closing the window must not cut short work that already runs, such as the save of an edit:
// the exit waits for every running command to end (new ones are refused meanwhile), at most
// this long, so a stuck task cannot hold the process. Uploads are told first that the program
// ends, so a stalled storage server does not hold the exit.
constexpr std::chrono::seconds kExitDrain{30};

void finish_running_work(const std::shared_ptr<app_state::NativeState>& state) {
  state->exiting = true;
  if (state->work_gate) (void)state->work_gate->write_for(kExitDrain);
  // The pages went with the window: an export they were still feeding is left behind.
  (void)video_sessions::cancel_idle_video_exports(*state, std::chrono::seconds(0));
}

struct ContextJob {
  std::optional<Outcome<app_context::ApplicationContext>> result;
};

ContextJob& create_context_here(ContextJob& job) {
  job.result = app_context::generate_context(app_context::embedded_assets());
  return job;
}

void* create_context(void* data) {
  pthread_setname_np(pthread_self(), "app-context");  // "creates the generated application context"
  create_context_here(*static_cast<ContextJob*>(data));
  return nullptr;
}

std::expected<app_context::ApplicationContext, int> finish_context(ContextJob& job) {
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 job.result ? job.result->error().message().c_str() : "no result");
    return std::unexpected(101);
  }
  return std::move(**job.result);
}

// The main thread's stack may grow to the soft limit: when that is 8 MiB or more,
// the context is built right here, sparing a start a thread and its memory arena.
bool own_stack_is_large_enough() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kContextStack;
}

// The context is built on a thread with an 8 MiB stack; the caller waits.
std::expected<app_context::ApplicationContext, int> build_context() {
  ContextJob job;
  if (own_stack_is_large_enough()) return finish_context(create_context_here(job));
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  const bool started = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                       pthread_create(&thread, &attr, &create_context, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return std::unexpected(101);
  }
  pthread_join(thread, nullptr);
  return finish_context(job);
}

// A version started by the update of an older one waits until that one has
// ended, so the older one's single-instance hand-over cannot take its launch.
void wait_for_updated_parent() {
  const char* text = std::getenv("LUMIVORA_UPDATE_PARENT_PID");
  if (!text) return;
  const long pid = std::strtol(text, nullptr, 10);
  ::unsetenv("LUMIVORA_UPDATE_PARENT_PID");
  if (pid <= 1) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int run(std::vector<std::string> args) {
  // A signal during start-up (the window's toolkit and the page take seconds on a busy machine)
  // ends the program cleanly once its loop runs, not by the signal's default action.
  shell::catch_quit_signals();
  wait_for_updated_parent();
  photo_engine_set_row_runner(&row_workers::run_blocks_across_c);
  auto state = std::make_shared<app_state::NativeState>();
  auto photos = photo_scheme_handlers(state);
  shell::Builder builder;
  builder.single_instance(&on_second_instance)
      .manage(state)
      .manage(std::make_shared<app_state::UpdaterState>())
      .plugin({"context-menu-guard", "context-menu-guard"})
      .register_uri_scheme("lumivora-photo", std::move(photos.handler), std::move(photos.at_once))
      .register_async_uri_scheme("lumivora-video", video_scheme_handler(state))
      .plugin(commands::updater_shell_plugin())
      .setup(&setup_app)
      .on_exit([state](shell::App&) { finish_running_work(state); })
      .invoke_handler(&invoke_handler)
      .command_body_limit({"snapshot_save", commands::kMaxSnapshotRequestBody, commands::kSnapshotTooLarge});
  auto context = build_context();
  if (!context) return context.error();
  return builder.run(std::move(*context), {std::move(args), false});
}

}  // namespace lumivora::app
