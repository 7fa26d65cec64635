#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// The candidate seam angles and the seam costs that the fisheye stitcher's
// seam fit weighs.
namespace lumivora::insta360_photo {

struct SineCosine {
  double sine = 0;
  double cosine = 0;
};
// One pair per whole number k of [first, last], for the angle k quarter degrees.
std::vector<SineCosine> angle_sine_cosine_table(int first, int last);

struct SeamCell {
  double n = 0, sum1 = 0, sum2 = 0, sumsq1 = 0, sumsq2 = 0, sumprod = 0;
};

// 1 - correlation of the two lenses per cell; nullopt on the first cell with
// fewer than 100 samples or a variance below 9.
std::optional<std::vector<double>> collect_seam_costs(std::span<const SeamCell> cells);
// One entry per full row of `row_width` cells (row_width > 0); left-over cells are ignored.
std::vector<std::optional<std::vector<double>>> collect_seam_cost_grid(std::span<const SeamCell> cells,
                                                                       std::size_t row_width);

}  // namespace lumivora::insta360_photo
