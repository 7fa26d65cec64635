/*
 * Checks that run_row_blocks runs each block once, shares the blocks with other threads when a
 * pool is registered, and hands the failure of the lowest block back to the caller. The runner is
 * a setting that outlives a single test, so each test sets it before running blocks, and NoRunner
 * puts the pool back when it goes out of scope.
 */
#include "photo_engine/row_parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "photo_engine/row_runner.h"
#include "row_workers/row_parallel.h"

namespace photo_engine_row_parallel_cases {
namespace {

namespace pe = lumivora::photo_engine;

void hand_in_pool() { photo_engine_set_row_runner(&lumivora::row_workers::run_blocks_across_c); }

// Without a runner, with the default restored afterwards.
struct NoRunner {
  NoRunner() { photo_engine_set_row_runner(nullptr); }
  ~NoRunner() { hand_in_pool(); }
};

TEST(RowBlocks, RunOnThePoolHandedIn) {
  if (lumivora::row_workers::parallel_worker_count() < 2) GTEST_SKIP() << "one processor: the pool has no worker";
  hand_in_pool();
  std::vector<std::atomic<int>> runs(64);
  std::mutex lock;
  std::condition_variable second_arrived;
  const std::thread::id caller = std::this_thread::get_id();
  bool other_thread = false;
  pe::run_row_blocks(runs.size(), [&](std::size_t b) {
    ++runs[b];
    // The lock guards other_thread, and the wait below releases it so a pool thread can set the
    // flag. The time limit turns an idle pool into a failed check instead of a hang.
    std::unique_lock hold(lock);
    if (std::this_thread::get_id() != caller) {
      other_thread = true;
      second_arrived.notify_all();
    } else if (b == 0) {
      // The caller's first block waits for a pool thread to take another.
      second_arrived.wait_for(hold, std::chrono::seconds(60), [&] { return other_thread; });
    }
  });
  EXPECT_TRUE(other_thread);
  for (std::size_t b = 0; b < runs.size(); ++b) EXPECT_EQ(runs[b].load(), 1) << "block " << b;
}

TEST(RowBlocks, TheLowestFailureIsRethrownOnTheCaller) {
  auto failing = [](std::vector<std::atomic<int>>& runs) {
    return [&runs](std::size_t b) {
      ++runs[b];
      // On the pool, block 40 may fail before block 3 does; block 3 must still be the one
      // reported.
      if (b == 3 || b == 40) throw std::runtime_error("block " + std::to_string(b));
    };
  };
  for (bool pool : {true, false}) {
    SCOPED_TRACE(pool ? "on the pool" : "without a runner");
    std::optional<NoRunner> none;
    if (pool) {
      hand_in_pool();
    } else {
      none.emplace();
    }
    std::vector<std::atomic<int>> runs(64);
    try {
      pe::run_row_blocks(runs.size(), failing(runs));
      ADD_FAILURE() << "no failure came back";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "block 3");
    }
    int ran = 0;
    for (const auto& r : runs) ran += r.load();
    // On the caller alone nothing starts after the failed block.
    if (!pool) {
      // Blocks 0, 1, 2 and the failing 3.
      EXPECT_EQ(ran, 4);
    }
    EXPECT_LE(ran, 64);
  }
}

}  // namespace
}  // namespace photo_engine_row_parallel_cases
