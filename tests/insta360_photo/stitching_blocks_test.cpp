/*
 * Checks, on small numbers that can be worked out by hand, the steps between lens data and what a
 * sampler needs. Text is split and parsed into numbers, lens rotations are multiplied with the
 * rig's matrices, and each lens's terms are packed into a block of 35 numbers. Blocks and an image
 * size then give pixel rectangles, which point back into the blocks, so the blocks must outlive
 * them. The last tests turn sums over paired samples into seam costs, a row at a time.
 */
#include "model_helpers/stitching_blocks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model_helpers/text_utilities.h"

namespace lumivora::model_helpers::stitching_blocks_cases {
namespace {

constexpr Matrix3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// A bad piece keeps its place in the list as NaN, so the numbers after it don't shift. "1.5_x__2"
// has four pieces, the third of them empty.
TEST(LensText, BadPiecesBecomeNaN) {
  const auto numbers = parse_number_list(collect_split_parts("1.5_x__2", '_'));
  ASSERT_EQ(numbers.size(), 4u);
  EXPECT_EQ(numbers[0], 1.5);
  EXPECT_TRUE(std::isnan(numbers[1]));
  EXPECT_TRUE(std::isnan(numbers[2]));
  EXPECT_EQ(numbers[3], 2.0);
  const auto more = parse_number_list(collect_split_parts("-0.25_+3_1e2_2.5x", '_'));
  EXPECT_EQ(more[0], -0.25);
  // A leading plus is accepted, which std::from_chars alone would refuse.
  EXPECT_EQ(more[1], 3.0);
  EXPECT_EQ(more[2], 100.0);
  // The whole piece has to be a number: "2.5x" isn't read as 2.5.
  EXPECT_TRUE(std::isnan(more[3]));
}

TEST(LensRotations, ProductOfLensRotationAndRigMatrices) {
  // R = rotation by 90 degrees about z; A = identity, B = a permutation.
  const Matrix3 r = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const Matrix3 b = {0, 0, 1, 1, 0, 0, 0, 1, 0};
  // Default terms are enough, because the rotation callback below ignores them and returns r for
  // both lenses.
  const LensTerms lenses[2] = {};
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  // Notes the index and count of each call, to show that lenses are visited in order and that the
  // callback is told the total.
  const auto rotation = [&](const std::array<double, 3>&, std::size_t index, std::size_t count) {
    seen.emplace_back(index, count);
    return r;
  };
  const auto matrices = collect_lens_rotations(lenses, 0, 2, kIdentity, b, rotation);
  ASSERT_EQ(matrices.size(), 2u);
  // R x I^T x B computed by hand.
  const Matrix3 expected = {-1, 0, 0, 0, 0, 1, 0, 1, 0};
  // The matrices are stored row by row. Row 0 of R is (0, -1, 0), so row 0 of the product is minus
  // row 1 of B, or (-1, 0, 0).
  EXPECT_EQ(matrices[0], expected);
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {1, 2}}));
  // A enters transposed: with A = R and B = I the product is R x R^T = I.
  EXPECT_EQ(collect_lens_rotations(lenses, 0, 1, r, kIdentity, rotation)[0], kIdentity);
}

// Builds the blocks for two lenses in a fixed rig. Lens 0 isn't rotated, while lens 1 is turned by
// 90 degrees about z, so a test can see whether an offset was rotated.
std::vector<LensSamplingBlock> two_lens_blocks(bool mirror, LensTerms first = {}, LensTerms second = {}) {
  const LensTerms lenses[2] = {first, second};
  const Matrix3 rotations[2] = {kIdentity, {0, -1, 0, 1, 0, 0, 0, 0, 1}};
  const Vector3 offsets[2] = {{1, 2, 3}, {1, 0, 0}};
  const auto transform = [](std::size_t index, std::size_t) {
    // Only the first value depends on the index, 10 for lens 0 and 11 for lens 1, which shows
    // whose transform ended up in a block.
    return std::array<double, 4>{10.0 + index, 20.0, 30.0, 40.0};
  };
  return build_lens_sampling_blocks(lenses, 0, 2, mirror, transform, rotations, offsets);
}

TEST(LensBlocks, RegionsOfTwoLenses) {
  const auto plain = two_lens_blocks(false);
  // Slots 8 to 11 hold a lens's region as fractions of the image: left, top, width and height.
  EXPECT_EQ((std::array{plain[0][8], plain[0][9], plain[0][10], plain[0][11]}), (std::array{0.0, 0.0, 0.5, 1.0}));
  EXPECT_EQ((std::array{plain[1][8], plain[1][9], plain[1][10], plain[1][11]}), (std::array{0.5, 0.0, 0.5, 1.0}));
  const auto mirrored = two_lens_blocks(true);
  // Mirroring moves the start of lens 0 to its right edge and negates the width, so 0.5 and -0.5
  // still cover the left half. Lens 1 keeps its region.
  EXPECT_EQ((std::array{mirrored[0][8], mirrored[0][10]}), (std::array{0.5, -0.5}));
  EXPECT_EQ((std::array{mirrored[1][8], mirrored[1][10]}), (std::array{0.5, 0.5}));
}

// The terms get mostly different values, so a group copied to the wrong slots shows up as wrong
// numbers. Changing the slot order means changing these indices too.
TEST(LensBlocks, LayoutOfTheThirtyFiveNumbers) {
  LensTerms unified;
  unified.xi = 1.25;
  unified.radial = {1, 2, 3, 4, 5};
  unified.tangential = {6, 7, 8, 9};
  unified.thin_prism = {11, 12, 13, 14};
  LensTerms other = unified;
  other.model = 1;
  const auto blocks = two_lens_blocks(false, unified, other);
  const LensSamplingBlock& b = blocks[0];
  EXPECT_EQ((std::array{b[0], b[1], b[2], b[3]}), (std::array{10.0, 20.0, 30.0, 40.0}));
  EXPECT_EQ((std::array{b[4], b[5], b[6], b[7]}), (std::array{11.0, 12.0, 13.0, 14.0}));
  EXPECT_EQ((std::array{b[12], b[13], b[14], b[15]}), (std::array{6.0, 7.0, 8.0, 9.0}));
  // The rotation fills nine slots from 16 on, row by row. Slots 16 and 20 are the first two
  // diagonal elements of lens 0's identity.
  EXPECT_EQ(b[16], 1.0);
  EXPECT_EQ(b[20], 1.0);
  // The offset after rotation; with the identity it stays (1, 2, 3).
  EXPECT_EQ((std::array{b[25], b[26], b[27]}), (std::array{1.0, 2.0, 3.0}));
  EXPECT_EQ(b[28], 1.25);
  // The first and the last of the five radial terms, in slots 29 to 33.
  EXPECT_EQ((std::array{b[29], b[33]}), (std::array{1.0, 5.0}));
  EXPECT_EQ(b[34], -0.1736481776669303);
  // The second lens: its own pixel transform, rotated offset, -1 whatever its xi.
  EXPECT_EQ(blocks[1][0], 11.0);
  // Turning (1, 0, 0) by 90 degrees about z gives (0, 1, 0).
  EXPECT_EQ((std::array{blocks[1][25], blocks[1][26], blocks[1][27]}), (std::array{0.0, 1.0, 0.0}));
  // Slot 28 also tells the models apart: the unified model stores its xi there, never below 0, and
  // so can't be mistaken for the -1 of the other.
  EXPECT_EQ(blocks[1][28], -1.0);
  // A negative xi of the unified model is raised to 0.
  unified.xi = -0.5;
  EXPECT_EQ(two_lens_blocks(false, unified)[0][28], 0.0);
}

TEST(RegionRects, TwoLensesOfA5760By2880Image) {
  const auto blocks = two_lens_blocks(false);
  const auto rects = round_region_rects(blocks, 5760, 2880);
  ASSERT_EQ(rects.size(), 2u);
  // The rectangle refers to the caller's block and isn't a copy, so the vector of blocks has to
  // stay alive and unmoved while the rectangles are used.
  EXPECT_EQ(rects[0].block, &blocks[0]);
  // Bounds are inclusive pixel indices: half of 5760 is 2880 columns, numbered 0 to 2879.
  EXPECT_EQ((std::array{rects[0].left, rects[0].right, rects[0].top, rects[0].bottom}),
            (std::array{0.0, 2879.0, 0.0, 2879.0}));
  EXPECT_EQ((std::array{rects[1].left, rects[1].right}), (std::array{2880.0, 5759.0}));
  EXPECT_EQ(rects[0].origin_x, -0.5);
  // The origin is the region's start less half a pixel: 0.5 x 5760 - 0.5 = 2879.5.
  EXPECT_EQ(rects[1].origin_x, 2879.5);
  EXPECT_EQ(rects[0].origin_y, -0.5);
  EXPECT_EQ(rects[1].width, 2880.0);
  // Mirrored: the same bounds, negative float width.
  const auto mirrored = two_lens_blocks(true);
  const auto mirrored_rects = round_region_rects(mirrored, 5760, 2880);
  EXPECT_EQ((std::array{mirrored_rects[0].left, mirrored_rects[0].right}), (std::array{0.0, 2879.0}));
  // The sign of the width carries the mirroring, while left and right stay in rising order. The
  // origin is at the region's right end, 2880 - 0.5.
  EXPECT_EQ(mirrored_rects[0].width, -2880.0);
  EXPECT_EQ(mirrored_rects[0].origin_x, 2879.5);
}

TEST(RegionRects, ZeroWidthKeepsRightAtLeftAndHalvesRoundAway) {
  // All slots start at zero, so the top in slot 9 is 0 and needs no line of its own.
  LensSamplingBlock block{};
  block[8] = 0.5;
  block[10] = 0.0;
  block[11] = 1.0;
  auto rects = round_region_rects(std::span(&block, 1), 101, 3);
  EXPECT_EQ(rects[0].left, 51.0);  // 50.5 rounds away from zero
  // Left plus width less one would give 50, which is before left; the right bound is held at 51
  // instead.
  EXPECT_EQ(rects[0].right, 51.0);
  EXPECT_EQ(rects[0].bottom, 2.0);
}

// The table runs from -4 to 4 degrees in 33 entries with zero in the middle, and is odd in its
// sine: the first entry is the last one negated.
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
    // Even indices take lo and odd ones hi, so the variance is exactly ((hi - lo) / 2)^2 for an
    // even count.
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

TEST(SeamCosts, CorrelationCostsAndUnusableCells) {
  const SeamCell same = cell_of(100, 0, 10, 1, 0);
  // b = 50 - a falls whenever a rises, a correlation of -1 and therefore the highest cost, 2.
  const SeamCell opposite = cell_of(100, 0, 10, -1, 50);
  const auto costs = collect_seam_costs(std::array{same, opposite});
  ASSERT_TRUE(costs);
  EXPECT_NEAR((*costs)[0], 0.0, 1e-12);
  EXPECT_NEAR((*costs)[1], 2.0, 1e-12);

  // 99 samples, or a variance just under 9 in either lens, makes the row unusable.
  EXPECT_FALSE(collect_seam_costs(std::array{same, cell_of(99, 0, 10, 1, 0)}));
  const double spread = 2 * std::sqrt(8.99);  // variance of {lo, hi} is (spread / 2)^2
  EXPECT_FALSE(collect_seam_costs(std::array{cell_of(100, 0, spread, 1, 0)}));
  // The first lens has a variance of 25 here, so the row fails on the second lens alone.
  EXPECT_FALSE(collect_seam_costs(std::array{cell_of(100, 0, 10, spread / 10, 0)}));
  EXPECT_TRUE(collect_seam_costs(std::array{cell_of(100, 0, 6.01, 1, 0)}));
}

TEST(SeamCosts, GridOfFullRows) {
  std::vector<SeamCell> cells(25, cell_of(100, 0, 10, 1, 0));
  // Cell 12 belongs to the row of cells 10 to 19. Its 50 samples are too few, and one such cell
  // makes the entire row unusable.
  cells[12] = cell_of(50, 0, 10, 1, 0);  // spoils the second row only
  const auto grid = collect_seam_cost_grid(cells, 10);
  ASSERT_EQ(grid.size(), 2u);
  ASSERT_TRUE(grid[0]);
  EXPECT_EQ(grid[0]->size(), 10u);
  EXPECT_FALSE(grid[1]);
  EXPECT_TRUE(collect_seam_cost_grid(cells, 0).empty());
}

}  // namespace
}  // namespace lumivora::model_helpers::stitching_blocks_cases
