#include "shell/main_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace lumivora::shell {
namespace {

struct MainTasks {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

// Made on first use and never destroyed: a worker may still post while the
// process exits.
MainTasks& main_tasks() {
  static auto* tasks = new MainTasks;
  if (tasks->event < 0) throw std::runtime_error("cannot make the main thread's queue");
  return *tasks;
}

}  // namespace

void invoke_on_main(std::function<void()> task) {
  auto& queue = main_tasks();
  {
    std::lock_guard lock(queue.mutex);
    queue.tasks.push_back(std::move(task));
  }
  const std::uint64_t one = 1;
  (void)::write(queue.event, &one, sizeof one);
}

int main_tasks_descriptor() { return main_tasks().event; }

void run_main_tasks() {
  auto& queue = main_tasks();
  std::uint64_t count = 0;
  (void)::read(queue.event, &count, sizeof count);
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(queue.mutex);
    ready.swap(queue.tasks);
  }
  // Tasks posted meanwhile write the event again and run on the next turn.
  for (auto& task : ready) task();
}

void drop_main_tasks() {
  auto& queue = main_tasks();
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(queue.mutex);
  dropped.swap(queue.tasks);
}

}  // namespace lumivora::shell
