/*
 * Turns per-cell sample sums of two lenses into seam costs, one row of cells at a time, and builds
 * the sine and cosine table for the band angles.
 */
#include "insta360_photo/seam_costs.h"

#include <cmath>

namespace lumivora::insta360_photo {

std::vector<SineCosine> angle_sine_cosine_table(int first, int last) {
  std::vector<SineCosine> table;
  for (long k = first; k <= last; ++k) {
    // From -16 to 16 this runs from -4° to 4° in 33 steps.
    const double a = static_cast<double>(k) * 0.25 * M_PI / 180.0;
    table.push_back({std::sin(a), std::cos(a)});
  }
  return table;
}

std::optional<std::vector<double>> collect_seam_costs(std::span<const SeamCell> cells) {
  std::vector<double> costs;
  costs.reserve(cells.size());
  for (const SeamCell& cell : cells) {
    // Written as a negation so that NaN is refused as well.
    if (!(cell.n >= 100)) return std::nullopt;
    const double mean1 = cell.sum1 / cell.n, mean2 = cell.sum2 / cell.n;
    const double variance1 = cell.sumsq1 / cell.n - mean1 * mean1;
    const double variance2 = cell.sumsq2 / cell.n - mean2 * mean2;
    if (variance1 < 9 || variance2 < 9) return std::nullopt;
    // Runs from 0 for a perfect match to 2 for opposite patterns. The variance floor above keeps
    // the divisor away from zero.
    costs.push_back(1 - (cell.sumprod / cell.n - mean1 * mean2) / std::sqrt(variance1 * variance2));
  }
  return costs;
}

std::vector<std::optional<std::vector<double>>> collect_seam_cost_grid(std::span<const SeamCell> cells,
                                                                       std::size_t row_width) {
  std::vector<std::optional<std::vector<double>>> grid;
  // A width of 0 would never advance the loop.
  if (row_width == 0) return grid;
  for (std::size_t start = 0; start + row_width <= cells.size(); start += row_width) {
    grid.push_back(collect_seam_costs(cells.subspan(start, row_width)));
  }
  return grid;
}

}  // namespace lumivora::insta360_photo
