// Picture steps split over rows: the same bytes on one worker and on many, the
// chunking of rows, the shared pool under several callers, failures and exit,
// and the resampling and joining rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <condition_variable>
#include <atomic>
#include <cstdlib>
#include <string>

#include "row_workers/frame_steps.h"
#include "row_workers/row_parallel.h"

namespace frame_steps_cases {

namespace {

using namespace lumivora::row_workers;

std::vector<std::uint8_t> pattern(std::size_t bytes, unsigned seed) {
  std::vector<std::uint8_t> out(bytes);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

TEST(RowWorkers, ChunksOfWholeRowsEachOnOneThread) {
  struct Case {
    std::size_t rows;
    unsigned workers;
    std::size_t per_worker;
  };
  for (const Case c : {Case{480, 16, 30}, Case{480, 7, 69}, Case{5, 16, 1}, Case{3, 1, 3}}) {
    const std::size_t per = rows_per_worker(c.rows, c.workers);
    EXPECT_EQ(per, c.per_worker);
    std::vector<int> out(c.rows * 3, -1);
    std::vector<std::thread::id> thread_of(c.rows);
    std::vector<std::size_t> order;
    std::mutex lock;
    run_rows_in_parallel(std::span<int>(out), 3, per, [&](std::span<int> row, std::size_t y) {
      row[0] = static_cast<int>(y);
      thread_of[y] = std::this_thread::get_id();
      std::lock_guard hold(lock);
      order.push_back(y);
    });
    ASSERT_EQ(order.size(), c.rows) << "each row once";
    for (std::size_t y = 0; y < c.rows; ++y) {
      EXPECT_EQ(out[y * 3], static_cast<int>(y));
      EXPECT_EQ(out[y * 3 + 1], -1) << "only the row's own span is handed out";
      if (y % per != 0) {
        EXPECT_EQ(thread_of[y], thread_of[y - 1]) << "a chunk stays on one thread, row " << y;
      }
    }
  }
}

// Pool workers wait on the state of a run, never on a timer: used by the
// tests below to hold a chunk until another one is known to be running.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int inside = 0;
  bool open = false;
  void arrive() {
    std::lock_guard hold(lock);
    ++inside;
    changed.notify_all();
  }
  void enter_and_wait() {
    arrive();
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return open; });
  }
  void wait_for(int n) {
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard hold(lock);
    open = true;
    changed.notify_all();
  }
};

TEST(RowWorkers, CallsFromSeveralThreadsAndFromInsideAChunkShareThePool) {
  const std::uint32_t w = 960, h = 480;
  const auto bgra = pattern(std::size_t{w} * h * 4, 3);
  const auto luma = luma_rows(bgra, PixelLayout::bgra, w, h, 1);
  const auto halved = halve_picture_rows(bgra, PixelLayout::bgra, w, h, 1);
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t)
      callers.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          if (t % 2 == 0 ? luma_rows(bgra, PixelLayout::bgra, w, h, 16) != luma
                         : halve_picture_rows(bgra, PixelLayout::bgra, w, h, 16) != halved)
            ++wrong;
        }
      });
  }
  EXPECT_EQ(wrong.load(), 0);

  // Every chunk of the outer call runs a whole inner call; none of them may
  // wait for a worker that is itself waiting.
  std::vector<std::vector<float>> inner(8);
  run_chunks(inner.size(), [&](std::size_t i) { inner[i] = luma_rows(bgra, PixelLayout::bgra, w, h, 16); });
  for (const auto& l : inner) EXPECT_EQ(l, luma);
}

TEST(RowWorkers, AChunksFailureReachesTheCallerAndThePoolGoesOn) {
  struct Boom : std::runtime_error {
    std::size_t row;
    explicit Boom(std::size_t r) : std::runtime_error("row " + std::to_string(r)), row(r) {}
  };
  // Rows 100 and 300 both fail; row 300 waits until row 100 has been reached,
  // so which of them throws first is not what the caller sees.
  Gate gate;
  std::vector<int> out(480);
  try {
    run_rows_in_parallel(std::span<int>(out), 1, rows_per_worker(480, 16), [&](std::span<int>, std::size_t y) {
      if (y == 300) {
        gate.wait_for(1);
        throw Boom(y);
      }
      if (y == 100) {
        gate.arrive();
        throw Boom(y);
      }
    });
    ADD_FAILURE() << "no failure came back";
  } catch (const Boom& e) {
    EXPECT_EQ(e.row, 100u);
  }
  // Single chunks run on the caller and fail there too.
  EXPECT_THROW(run_chunks(1, [](std::size_t) { throw std::logic_error("one"); }), std::logic_error);
  const auto bgra = pattern(64 * 32 * 4, 4);
  EXPECT_EQ(luma_rows(bgra, PixelLayout::bgra, 64, 32, 16), luma_rows(bgra, PixelLayout::bgra, 64, 32, 1));
}

// Runs in a fresh process: it exits while a pool worker is still inside a
// chunk of a call made on another thread.
TEST(RowWorkersDeathTest, TheProcessEndsWhileAWorkerIsStillInsideAChunk) {
  if (parallel_worker_count() < 2) GTEST_SKIP() << "no pool worker on one processor";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        run_chunks(4, [](std::size_t) {});  // the pool exists before the exit handler below
        // Never destroyed: the worker still uses it after the exit handler.
        static Gate& gate = *new Gate;
        static std::thread::id caller;
        std::atexit([] { gate.release(); });
        std::thread([] {
          caller = std::this_thread::get_id();
          // The caller's own chunks hold it back until a worker has one.
          run_chunks(64, [](std::size_t) {
            if (std::this_thread::get_id() == caller) gate.wait_for(1);
            else gate.enter_and_wait();
          });
        }).detach();
        gate.wait_for(1);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(RowWorkers, EveryStepGivesTheSameBytesOnOneWorkerAndOnMany) {
  const std::uint32_t w = 1920, h = 960;
  const auto bgra = pattern(std::size_t{w} * h * 4, 1);
  const auto rgb = pattern(std::size_t{w} * h * 3, 2);
  for (unsigned many : {3u, 16u}) {
    const auto luma1 = luma_rows(bgra, PixelLayout::bgra, w, h, 1);
    EXPECT_EQ(luma1, luma_rows(bgra, PixelLayout::bgra, w, h, many));
    EXPECT_EQ(luma_rows(rgb, PixelLayout::rgb, w, h, 1), luma_rows(rgb, PixelLayout::rgb, w, h, many));
    const auto sharp1 = sharpness_rows(luma1, w, 240, 480, 1), sharp = sharpness_rows(luma1, w, 240, 480, many);
    for (std::size_t i = 0; i < sharp1.size(); ++i) {
      EXPECT_EQ(sharp1[i].sum, sharp[i].sum);
      EXPECT_EQ(sharp1[i].sum_of_squares, sharp[i].sum_of_squares);
    }
    EXPECT_EQ(halve_luma_rows(luma1, w, h, 1), halve_luma_rows(luma1, w, h, many));
    EXPECT_EQ(halve_picture_rows(rgb, PixelLayout::rgb, w, h, 1),
              halve_picture_rows(rgb, PixelLayout::rgb, w, h, many));
    EXPECT_EQ(bgra_to_rgb_rows(bgra, w, h, 1).pixels, bgra_to_rgb_rows(bgra, w, h, many).pixels);
    EXPECT_EQ(resample_rgba_rows(bgra, w, h, false, 224, 224, 1).pixels,
              resample_rgba_rows(bgra, w, h, false, 224, 224, many).pixels);
  }
}

TEST(RowWorkers, StepValuesFollowTheirFormulas) {
  // One B, G, R, A pixel row pair: luma weights, channel order, halving.
  const std::vector<std::uint8_t> bgra = {10, 20, 30, 0, 50, 60, 70, 0, 90, 100, 110, 0, 130, 140, 150, 0};
  const auto luma = luma_rows(bgra, PixelLayout::bgra, 2, 2);
  EXPECT_FLOAT_EQ(luma[0], 0.299f * 30 + (0.587f * 20 + 0.114f * 10));
  const auto half = halve_picture_rows(bgra, PixelLayout::bgra, 2, 2);
  EXPECT_EQ(half, (std::vector<std::uint8_t>{70, 80, 90, 255}));
  EXPECT_EQ(halve_luma_rows(luma, 2, 2)[0], (luma[0] + luma[1] + luma[2] + luma[3]) * 0.25f);
  // The Laplacian of a 3 x 3 luma with a bright centre.
  const std::vector<float> spot = {0, 0, 0, 0, 4, 0, 0, 0, 0};
  const auto sums = sharpness_rows(spot, 3, 1, 1);
  EXPECT_EQ(sums[0].sum, 16);
  EXPECT_EQ(sums[0].sum_of_squares, 256);
  EXPECT_EQ(sums[0].count, 1u);
}

TEST(RowWorkers, ResamplingAveragesFloorRuleBlocks) {
  const std::uint32_t w = 960, h = 480;
  const auto bgra = pattern(std::size_t{w} * h * 4, 3);
  auto mean_of = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1, int channel) {
    std::uint64_t sum = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) sum += bgra[(std::size_t{y} * w + x) * 4 + channel];
    return static_cast<std::uint8_t>(sum / ((x1 - x0) * (y1 - y0)));
  };
  const auto quarter = resample_rgba_rows(bgra, w, h, false, 240, 120);
  EXPECT_EQ(quarter.pixels[(7 * 240 + 5) * 3], mean_of(20, 24, 28, 32, 2));  // red from offset 2
  EXPECT_EQ(quarter.pixels[(7 * 240 + 5) * 3 + 2], mean_of(20, 24, 28, 32, 0));
  // To 224 x 224: columns 4 or 5 wide, rows 2 or 3 high.
  const auto square = resample_rgba_rows(bgra, w, h, false, 224, 224);
  EXPECT_EQ(square.pixels[(1 * 224 + 1) * 3 + 1], mean_of(4, 8, 2, 4, 1));
  EXPECT_EQ(square.pixels[(223 * 224 + 223) * 3 + 1], mean_of(955, 960, 477, 480, 1));
  // From R, G, B: red is at offset 0.
  const std::vector<std::uint8_t> rgb = {200, 1, 2, 100, 3, 4};
  EXPECT_EQ(resample_rgba_rows(rgb, 2, 1, true, 1, 1).pixels, (std::vector<std::uint8_t>{150, 2, 3}));
  EXPECT_TRUE(resample_rgba_rows(bgra, w, h, false, 0, 10).pixels.empty());
}

TEST(RowWorkers, JoinedLensFramesSitSideBySide) {
  const std::uint32_t w = 37;
  const auto a = pattern(std::size_t{w} * w * 4, 4), b = pattern(std::size_t{w} * w * 4, 5);
  const auto joined = join_lens_frames(a, b, w);
  ASSERT_EQ(joined.width, 2 * w);
  ASSERT_EQ(joined.height, w);
  const std::uint8_t* second = joined.pixels.data() + w * 3;  // pixel (W, 0)
  EXPECT_EQ(second[0], b[2]);
  EXPECT_EQ(second[1], b[1]);
  EXPECT_EQ(second[2], b[0]);
  const std::uint8_t* last = joined.pixels.data() + (std::size_t{w - 1} * 2 * w + (w - 1)) * 3;
  EXPECT_EQ(last[0], a[(std::size_t{w - 1} * w + w - 1) * 4 + 2]);
}

TEST(RowWorkers, MedianInTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    double expected;
  };
  for (const auto& c : {Case{{3, 1, 2}, 2}, Case{{4, 1, 3, 2}, 2.5}, Case{{7}, 7}, Case{{-0.0, 5, 0.0}, 0.0},
                        Case{{1, 2, 3, nan, nan}, 3}, Case{{9, -1, 8, 2, 7, 3, 6, 4, 5, 0}, 4.5}}) {
    std::vector<double> copy = c.values;
    EXPECT_EQ(median_of(copy), c.expected);
    EXPECT_EQ(copy.size(), c.values.size());
  }
  EXPECT_TRUE(std::isnan(median_of({})));
  EXPECT_TRUE(std::isnan(median_of(std::vector<double>{nan})));
}

}  // namespace

}  // namespace frame_steps_cases
