#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <vector>

#include "row_workers/frame_steps.h"

namespace lumivora::row_workers {

double median_of(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  if (values.size() == 1) return values[0];
  std::vector<double> sorted(values.begin(), values.end());
  std::ranges::sort(sorted, [](double a, double b) { return std::strong_order(a, b) < 0; });
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

}  // namespace lumivora::row_workers
