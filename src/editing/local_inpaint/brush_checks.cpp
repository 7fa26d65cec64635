#include "local_inpaint/brush_checks.h"
#include "models/failure.h"

#include <algorithm>
#include <cmath>

namespace lumivora::local_inpaint {
namespace {

// NaN stays NaN: comparisons with NaN are false, so it passes both bounds.
double clamp_keeping_nan(double value, double low, double high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

std::unexpected<Failure> invalid_point(std::string_view detail) {
  return models::fail(std::string(kInvalidBrushPointPrefix) + std::string(detail));
}

}  // namespace

Outcome<BrushDisc> brush_point_disc(double ath, double atv, double radius_degrees, double pressure) {
  const double effective_pressure = clamp_keeping_nan(pressure, 0.1, 1.0);
  const double raw_radius = radius_degrees * effective_pressure;
  double longitude = ath;
  if (std::isfinite(ath)) {
    double remainder = std::fmod(ath + 180.0, 360.0);
    if (remainder < 0) remainder += 360.0;
    longitude = remainder - 180.0;
  }
  const double radius = clamp_keeping_nan(raw_radius, kMinBrushRadius, kMaxBrushRadius);
  if (!std::isfinite(longitude) || !std::isfinite(atv) || !std::isfinite(radius_degrees) || std::isnan(radius))
    return invalid_point(kBrushPointNotFinite);
  if (std::fabs(atv) > 90.0) return invalid_point(kBrushPitchOutOfRange);
  // A brush the page never offers is refused rather than quietly resized;
  // a light pressure may still take a full brush down to the smallest disc.
  if (radius_degrees < kMinBrushRadius || radius_degrees > kMaxBrushRadius)
    return invalid_point(kBrushRadiusOutOfRange);
  return BrushDisc{longitude, -atv, radius};
}

std::vector<std::vector<BrushDisc>> collect_removal_brush_inputs(std::span<const ValidatedBrushStroke> strokes) {
  std::vector<std::vector<BrushDisc>> discs;
  for (const ValidatedBrushStroke& stroke : strokes) {
    if (stroke.tool == "brush") discs.push_back(stroke.discs);
  }
  return discs;
}

}  // namespace lumivora::local_inpaint
