#pragma once
#include <functional>

namespace lumivora::shell {

// Queues `task` for the main thread, from any thread; the main loop runs the
// queued tasks in order once it watches main_tasks_descriptor().
void invoke_on_main(std::function<void()> task);

// Readable while tasks wait; run_main_tasks() runs them on the main thread.
int main_tasks_descriptor();
void run_main_tasks();
// Drops the tasks still queued once the loop has ended: what they would act on is gone.
void drop_main_tasks();

}  // namespace lumivora::shell
