// DIS flow between frames with a known shift, the starting estimate, the
// refusals, and one flow object per thread.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "frame_motion/frame_motion.h"

namespace frame_motion_cases {

namespace {

// A smooth texture, shifted right by `dx` and down by `dy` pixels.
std::vector<std::uint8_t> textured(int w, int h, double dx, double dy) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Sampling at x - dx moves the pattern right: with dx = 3, what stood at column 0 appears at
      // column 3. The waves add at most 50 + 40 to 128, so values stay between 38 and 218 and the
      // cast to a byte cannot overflow.
      const double u = x - dx, v = y - dy;
      const double value = 128 + 50 * std::sin(u * 0.21) * std::cos(v * 0.17) + 40 * std::sin((u + 2 * v) * 0.09);
      std::uint8_t* p = out.data() + (std::size_t(y) * w + x) * 4;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(value);
      p[3] = 255;
    }
  return out;
}

// Mean displacement over the middle of the field (the edges have no match).
std::pair<double, double> mean_inner(const std::vector<float>& flow, int w, int h) {
  double sx = 0, sy = 0;
  int n = 0;
  // For 320 x 160 this covers columns 80 to 239 and rows 40 to 119.
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x) {
      // The field holds two floats per pixel, the x displacement followed by y.
      sx += flow[(std::size_t(y) * w + x) * 2];
      sy += flow[(std::size_t(y) * w + x) * 2 + 1];
      ++n;
    }
  return {sx / n, sy / n};
}

TEST(FrameMotion, FindsAKnownShift) {
  const int w = 320, h = 160;
  // The second frame is the first moved 3 right and 2 up, so the flow from a to b is (3, -2).
  const auto a = textured(w, h, 0, 0), b = textured(w, h, 3, -2);
  std::vector<float> flow(std::size_t(w) * h * 2, 0.f);
  char error[64] = {};
  ASSERT_EQ(native_motion_flow(a.data(), b.data(), w, h, flow.data(), error, sizeof error), 1) << error;
  const auto [dx, dy] = mean_inner(flow, w, h);
  EXPECT_NEAR(dx, 3, 0.2);
  EXPECT_NEAR(dy, -2, 0.2);

  // A frame compared with itself must give almost no motion, hence the tighter tolerance.
  std::vector<float> still(flow.size(), 0.f);
  ASSERT_EQ(native_motion_flow(a.data(), a.data(), w, h, still.data(), error, sizeof error), 1);
  const auto [sx, sy] = mean_inner(still, w, h);
  EXPECT_NEAR(sx, 0, 0.05);
  EXPECT_NEAR(sy, 0, 0.05);
}

TEST(FrameMotion, RefusesTooSmallOrMissingFrames) {
  const auto a = textured(16, 16, 0, 0);
  std::vector<float> flow(16 * 16 * 2, 0.f);
  char error[64];
  EXPECT_EQ(native_motion_flow(a.data(), a.data(), 16, 16, flow.data(), error, sizeof error), 1);
  // One column fewer than the accepted 16 is refused.
  EXPECT_EQ(native_motion_flow(a.data(), a.data(), 15, 16, flow.data(), error, sizeof error), 0);
  EXPECT_STREQ(error, "The frames can't be compared.");
  EXPECT_EQ(native_motion_flow(nullptr, a.data(), 16, 16, flow.data(), nullptr, 0), 0);
  // Four bytes hold three characters and the terminator.
  EXPECT_EQ(native_motion_flow(a.data(), a.data(), 16, 16, nullptr, error, 4), 0);
  EXPECT_STREQ(error, "The");
}

// The field of a fresh thread's first call.
std::vector<float> fresh_thread_flow(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int w,
                                     int h, bool tiny_call_first) {
  std::vector<float> out(std::size_t(w) * h * 2, 0.f);
  // The temporary thread is joined when this statement ends, so `out` is complete before it is
  // returned and the captured references outlive their use.
  std::jthread([&] {
    if (tiny_call_first) {
      const auto small = textured(16, 16, 0, 0);
      std::vector<float> f(16 * 16 * 2, 0.f);
      EXPECT_EQ(native_motion_flow(small.data(), small.data(), 16, 16, f.data(), nullptr, 0), 1);
    }
    EXPECT_EQ(native_motion_flow(a.data(), b.data(), w, h, out.data(), nullptr, 0), 1);
  });
  return out;
}

TEST(FrameMotion, ThreadsEachUseTheirOwnFlowObjectAndCallsStayIndependent) {
  const int w = 160, h = 96;
  const auto a = textured(w, h, 0, 0), b = textured(w, h, 2, 1);
  // Computed on a thread of its own, so calls made earlier on the test's thread have no part in
  // the reference field.
  const std::vector<float> alone = fresh_thread_flow(a, b, w, h, false);
  // A call on a tiny frame must not change how the thread's object works later.
  EXPECT_EQ(fresh_thread_flow(a, b, w, h, true), alone);
  // All result vectors exist before a thread starts and the outer vector is not resized, so each
  // thread's reference stays valid.
  std::vector<std::vector<float>> results(4, std::vector<float>(alone.size(), 0.f));
  {
    // Leaving this block joins the threads, which must happen before the results are read.
    std::vector<std::jthread> threads;
    for (auto& r : results)
      threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
          // Clears the previous round's field, so every call starts from zeros as the reference
          // call did.
          std::fill(r.begin(), r.end(), 0.f);
          EXPECT_EQ(native_motion_flow(a.data(), b.data(), w, h, r.data(), nullptr, 0), 1);
        }
      });
  }
  // Compared exactly, without a tolerance.
  for (const auto& r : results) EXPECT_EQ(r, alone) << "the same field on every thread";
}

}  // namespace

}  // namespace frame_motion_cases
