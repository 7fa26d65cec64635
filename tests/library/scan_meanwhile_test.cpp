// The work a rescan hands to another thread while it walks the folders.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "library/scan_known_rows.h"

namespace lumivora::library {
namespace {

// Whichever thread takes the work (the helper, or the caller that asked
// before the helper began), it runs once and its answer or failure reaches
// the caller. Many turns, so both takers occur.
TEST(Meanwhile, TheWorkRunsOnceAndItsAnswerOrFailureReachesTheCaller) {
  for (int turn = 0; turn < 300; ++turn) {
    std::atomic<int> runs{0};
    Meanwhile task([&runs, turn] {
      runs.fetch_add(1);
      return turn * 3;
    });
    EXPECT_EQ(task.get(), turn * 3);
    EXPECT_EQ(runs.load(), 1);
  }
  Meanwhile failing([]() -> int { throw std::runtime_error("rows unreadable"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

// An answer never asked for: the work is dropped if not begun, else finished
// before the task goes, so nothing it uses is left behind while it runs.
TEST(Meanwhile, ATaskNotAskedForEndsBeforeItGoes) {
  for (int turn = 0; turn < 300; ++turn) {
    std::atomic<int> started{0}, finished{0};
    {
      Meanwhile task([&] {
        started.fetch_add(1);
        volatile int spin = 0;
        for (int i = 0; i < 20000; ++i) spin = spin + i;
        finished.fetch_add(1);
        return 0;
      });
    }
    EXPECT_EQ(started.load(), finished.load());
    EXPECT_LE(finished.load(), 1);
  }
}

}  // namespace
}  // namespace lumivora::library
