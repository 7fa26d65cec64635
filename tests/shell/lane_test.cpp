// The runtime's lanes: a bound on the tasks that run at once, waits that give
// their place to the work behind them, and long lanes apart from short work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include "shell/lane.h"
#include "shell/runtime.h"

namespace lumivora::shell::lane_cases {
namespace {

using namespace std::chrono_literals;

TEST(Lane, RunsAtMostItsBoundAtOnceAndTheRestInTurn) {
  Lane lane("test", 2, 8);
  std::atomic<int> running{0}, most{0}, done{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch all(6);
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(lane.post([&] {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {}
      released.wait();
      --running;
      ++done;
      all.count_down();
    }));
  while (running.load() < 2) std::this_thread::yield();
  release.set_value();
  all.wait();
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(done.load(), 6);
  EXPECT_LE(lane.thread_count(), 2u);
}

TEST(Lane, AMarkedWaitGivesItsPlaceToTheWorkBehindIt) {
  Lane lane("test", 1, 4);
  std::promise<void> later_ran;
  auto ran = later_ran.get_future();
  std::promise<bool> waited;
  // The first task waits for the second; with a bound of one only the marked
  // wait lets the second run at all.
  lane.post([&] {
    Lane::Waiting waiting;
    waited.set_value(ran.wait_for(10s) == std::future_status::ready);
  });
  lane.post([&] { later_ran.set_value(); });
  auto outcome = waited.get_future();
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(outcome.get());
  EXPECT_EQ(Lane::current(), nullptr) << "the test's own thread is no lane's";
}

TEST(Lane, AStoppedLaneDropsWhatIsQueuedAndRefusesMore) {
  auto lane = std::make_unique<Lane>("test", 1, 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::latch started(1);
  lane->post([&] {
    started.count_down();
    released.wait();
  });
  started.wait();
  auto dropped = std::make_shared<std::promise<void>>();
  auto broken = dropped->get_future();
  lane->post([dropped = std::move(dropped)] { dropped->set_value(); });
  std::thread stopper([&] { lane->stop(); });
  while (lane->post([] {})) std::this_thread::yield();  // until the lane refuses: it is stopping
  release.set_value();
  stopper.join();
  EXPECT_THROW(broken.get(), std::future_error) << "the queued task was dropped, not run";
}

TEST(Runtime, LongJobsWaitInTheirOwnLaneWhileShortWorkRuns) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> long_running{0};
  // Declared after what its jobs use, so it is stopped and joined before those go.
  Runtime runtime(1, 2);
  for (int i = 0; i < 6; ++i)
    runtime.spawn_long("scans", [&] {
      ++long_running;
      released.wait();
    });
  while (long_running.load() < static_cast<int>(Runtime::kLongLaneBound)) std::this_thread::yield();
  std::promise<void> short_ran;
  runtime.spawn_blocking([&] { short_ran.set_value(); });
  EXPECT_EQ(short_ran.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(long_running.load(), static_cast<int>(Runtime::kLongLaneBound)) << "the other long jobs wait their turn";

  // A continuation resumes on a runtime worker with the blocking work's result.
  std::promise<std::pair<int, bool>> resumed;
  runtime.post_blocking<int>([] { return 7; }, [&](int v) { resumed.set_value({v, Lane::current() == nullptr}); });
  auto got = resumed.get_future();
  ASSERT_EQ(got.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(got.get(), std::make_pair(7, true));
  release.set_value();
}

// A start serves with one worker and adds the rest later: the added ones run
// the same queue, so three continuations can be in progress at once.
TEST(Runtime, AddedWorkersServeTheSameQueue) {
  std::atomic<int> inside{0};
  std::promise<void> all_inside;
  std::atomic<bool> told{false};
  Runtime runtime(1, 1);
  EXPECT_EQ(runtime.worker_count(), 1u);
  runtime.add_workers(3);
  EXPECT_EQ(runtime.worker_count(), 3u);
  runtime.add_workers(2);  // never fewer
  EXPECT_EQ(runtime.worker_count(), 3u);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int i = 0; i < 3; ++i)
    runtime.spawn([&] {
      if (++inside == 3 && !told.exchange(true)) all_inside.set_value();
      while (inside.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
  EXPECT_EQ(all_inside.get_future().wait_for(20s), std::future_status::ready);
}

// A start makes the runtime without workers and adds them after the page's
// address is out: what was posted before runs once they are there.
TEST(Runtime, WorkPostedBeforeAnyWorkerRunsOnceWorkersAreAdded) {
  Runtime runtime(0, 1);
  EXPECT_EQ(runtime.worker_count(), 0u);
  std::promise<void> ran;
  runtime.spawn([&] { ran.set_value(); });
  ASSERT_TRUE(runtime.add_workers(2));
  EXPECT_EQ(runtime.worker_count(), 2u);
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace lumivora::shell::lane_cases
