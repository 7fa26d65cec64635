#include "tour/tour_source.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumivora::tour::tour_source_cases {
namespace {

TEST(OrientationAt, ClampsToTheEndsAndTakesTheShortWayRound) {
  const double h = std::sqrt(0.5);
  TourMotion motion{1.0, 10, {{h, 0, h, 0}, {1, 0, 0, 0}, {-1, 0, 0, 0}}};  // a quarter turn about y, then still
  const video::Mat3 quarter = orientation_at(motion, -5);
  EXPECT_NEAR(quarter[2], -1, 1e-12);  // row 1: 2(xz - wy)
  EXPECT_NEAR(quarter[6], 1, 1e-12);
  EXPECT_EQ(orientation_at(motion, 0.9), quarter);
  // Halfway between q and -q is q's rotation, not a degenerate blend.
  const video::Mat3 still = orientation_at(motion, 1.15);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(still[i], i % 4 == 0 ? 1 : 0, 1e-12) << i;
  EXPECT_EQ(orientation_at(motion, 99), orientation_at(TourMotion{}, 0));
  // Halfway through the quarter turn: an eighth.
  const video::Mat3 eighth = orientation_at(motion, 1.05);
  EXPECT_NEAR(eighth[0], std::cos(std::numbers::pi / 4), 1e-12);
}

}  // namespace
}  // namespace lumivora::tour::tour_source_cases
