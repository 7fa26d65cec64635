/*
 * Checks the seam cost functions on sums worked out in memory, without any picture. Each cell
 * holds the count, sums, squared sums and product sum of paired samples from two lenses, which is
 * enough to derive variances and a correlation. Cells become the costs of one row, and rows become
 * a grid in which an unusable row is empty while its neighbours stay usable. A separate test
 * covers the table of sines and cosines.
 */
#include "insta360_photo/seam_costs.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace lumivora::insta360_photo::seam_costs_cases {
namespace {

// Entry i belongs to (i - 16) quarter degrees, so entry 16 is 0 and entry 32 is 16 x 0.25 = 4
// degrees. A range whose end lies before its start gives an empty table.
TEST(SeamAngles, QuarterDegreeSteps) {
  const auto table = angle_sine_cosine_table(-16, 16);
  ASSERT_EQ(table.size(), 33u);
  EXPECT_EQ(table[16].sine, 0.0);
  EXPECT_EQ(table[16].cosine, 1.0);
  EXPECT_DOUBLE_EQ(table[32].sine, std::sin(4.0 * M_PI / 180.0));
  EXPECT_DOUBLE_EQ(table[0].sine, -std::sin(4.0 * M_PI / 180.0));
  EXPECT_TRUE(angle_sine_cosine_table(3, 2).empty());
}

// Sums of `count` pairs (a_i, b_i) with a_i alternating lo/hi and b = f(a).
SeamCell cell_of(double count, double lo, double hi, double scale, double shift) {
  SeamCell cell;
  for (int i = 0; i < count; ++i) {
    // With an even count both values occur equally often, so lo = 0 and hi = 10 give a mean of 5
    // and a variance of 25.
    const double a = i % 2 ? hi : lo;
    const double b = a * scale + shift;
    cell.n += 1;
    cell.sum1 += a;
    cell.sum2 += b;
    cell.sumsq1 += a * a;
    cell.sumsq2 += b * b;
    cell.sumprod += a * b;
  }
  return cell;
}

// The cost behaves as 1 minus the correlation: lenses that rise together cost 0, and lenses that
// move in opposite directions cost 2.
TEST(SeamCosts, CorrelationCostsAndUnusableCells) {
  const SeamCell same = cell_of(100, 0, 10, 1, 0);
  const SeamCell opposite = cell_of(100, 0, 10, -1, 50);
  const auto costs = collect_seam_costs(std::array{same, opposite});
  ASSERT_TRUE(costs);
  EXPECT_NEAR((*costs)[0], 0.0, 1e-12);
  EXPECT_NEAR((*costs)[1], 2.0, 1e-12);

  // 99 samples, or a variance just under 9 in either lens, makes the row unusable.
  EXPECT_FALSE(collect_seam_costs(std::array{same, cell_of(99, 0, 10, 1, 0)}));
  const double spread = 2 * std::sqrt(8.99);  // variance of {lo, hi} is (spread / 2)^2
  EXPECT_FALSE(collect_seam_costs(std::array{cell_of(100, 0, spread, 1, 0)}));
  // Scaling 0..10 down to 0..spread leaves the first lens at variance 25 and puts only the second
  // under the limit.
  EXPECT_FALSE(collect_seam_costs(std::array{cell_of(100, 0, 10, spread / 10, 0)}));
  // (6.01 / 2)^2 is about 9.03, just enough.
  EXPECT_TRUE(collect_seam_costs(std::array{cell_of(100, 0, 6.01, 1, 0)}));
}

TEST(SeamCosts, GridOfFullRows) {
  // At 10 cells a row, 25 cells make two full rows; the last five are expected to be left out.
  std::vector<SeamCell> cells(25, cell_of(100, 0, 10, 1, 0));
  cells[12] = cell_of(50, 0, 10, 1, 0);  // spoils the second row only
  const auto grid = collect_seam_cost_grid(cells, 10);
  ASSERT_EQ(grid.size(), 2u);
  ASSERT_TRUE(grid[0]);
  EXPECT_EQ(grid[0]->size(), 10u);
  EXPECT_FALSE(grid[1]);
  // A row length of zero must give an empty grid, not a division by zero.
  EXPECT_TRUE(collect_seam_cost_grid(cells, 0).empty());
}

}  // namespace
}  // namespace lumivora::insta360_photo::seam_costs_cases
