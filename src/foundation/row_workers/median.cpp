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
  // Only the middle one or two values are needed in order: a selection, not a sort.
  std::vector<double> sorted(values.begin(), values.end());
  const auto before = [](double a, double b) { return std::strong_order(a, b) < 0; };
  const std::size_t n = sorted.size();
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::ranges::nth_element(sorted, middle, before);
  if (n % 2 == 1) return *middle;
  return (*std::ranges::max_element(sorted.begin(), middle, before) + *middle) * 0.5;
}

}  // namespace lumivora::row_workers
