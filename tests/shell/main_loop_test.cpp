// The headless main loop: tasks from any thread, descriptor watches and quit signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "shell/main_loop.h"
#include "shell/main_thread.h"
#include "shell/quit_signals.h"

namespace lumivora::shell::main_loop_cases {
namespace {

TEST(MainLoop, RunsTasksFromEveryThreadOnTheMainThreadInTheirOrder) {
  auto loop = make_headless_loop();
  loop->watch(main_tasks_descriptor(), &run_main_tasks);
  constexpr int kThreads = 4, kTasks = 500;
  const auto main_id = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  int finished = 0;
  bool off_main = false;
  std::vector<std::jthread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i)
        invoke_on_main([&, t, i] {
          off_main |= std::this_thread::get_id() != main_id;
          seen[t].push_back(i);
          if (i == kTasks - 1 && ++finished == kThreads) loop->quit();
        });
    });
  loop->run();
  loop->unwatch(main_tasks_descriptor());
  EXPECT_FALSE(off_main);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
  }
}

TEST(MainLoop, AWatchMayRemoveItselfAndAnother) {
  auto loop = make_headless_loop();
  const int a = ::eventfd(1, EFD_CLOEXEC), b = ::eventfd(1, EFD_CLOEXEC), stop = ::eventfd(0, EFD_CLOEXEC);
  int calls = 0;
  // Both are readable at once; whichever runs first removes both, so only one call happens.
  loop->watch(a, [&] { ++calls, loop->unwatch(a), loop->unwatch(b); });
  loop->watch(b, [&] { ++calls, loop->unwatch(a), loop->unwatch(b); });
  loop->watch(stop, [&] { loop->quit(); });
  const std::uint64_t one = 1;
  std::jthread later([&] { (void)::write(stop, &one, sizeof one); });
  loop->run();
  EXPECT_EQ(calls, 1);
  for (int fd : {a, b, stop}) ::close(fd);
}

// Once the loop no longer watches, a signal from another process ends the process as before;
// one it raises itself (a library whose message bus went away while the program ends) does not.
TEST(QuitSignals, ATermSignalEndsTheLoopAndTheDefaultActionComesBack) {
  auto loop = make_headless_loop();
  {
    QuitSignals signals(*loop, [&] { loop->quit(); });
    std::jthread sender([] { ::kill(::getpid(), SIGTERM); });
    loop->run();
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::raise(SIGTERM);
    (void)::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  EXPECT_EQ(::read(ready[0], &said, 1), 1) << "its own signal ended the process";
  ::close(ready[0]);
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A signal that comes while the program starts, before any loop watches, quits the loop once it runs.
TEST(QuitSignals, ASignalBeforeTheLoopQuitsItOnceItRuns) {
  catch_quit_signals();
  ::kill(::getpid(), SIGTERM);
  auto loop = make_headless_loop();
  bool quit = false;
  {
    QuitSignals signals(*loop, [&] {
      quit = true;
      loop->quit();
    });
    loop->run();
  }
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace lumivora::shell::main_loop_cases
