#include "shell/main_thread.h"

#include <glib.h>

namespace lumivora::shell {
namespace {

struct MainTask {
  std::function<void()> task;
};

gboolean run_main_task(gpointer data) {
  auto* t = static_cast<MainTask*>(data);
  t->task();
  delete t;
  return G_SOURCE_REMOVE;
}

}  // namespace

void invoke_on_main(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_main_task, new MainTask{std::move(task)}, nullptr);
}

}  // namespace lumivora::shell
