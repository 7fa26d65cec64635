/*
 * Turns brush discs on the sphere into pixels of a flat patch and works on the resulting mask.
 * Disc directions are averaged into a centre, a checked view gives a basis, and that basis
 * projects each disc to a pixel position and radius that can be swept into a mask. Other functions
 * measure that mask, look for contact with its border and soften its edge. Nothing is kept between
 * calls; drawing and feathering poll the caller's cancel flag and end with the Cancelled error.
 */
#include "local_inpaint/removal_geometry.h"
#include "models/failure.h"
#include "platform/try.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace lumivora::local_inpaint {
namespace {

constexpr std::uint32_t kUnreached = std::numeric_limits<std::uint32_t>::max();

// Longitude has no range check because direction is periodic in it. Finiteness comes first, as NaN
// would slip through the latitude comparison.
RemovalResult<void> check_disc(const BrushDisc& disc) {
  using K = QuickRemoveErrorKind;
  if (!std::isfinite(disc.longitude) || !std::isfinite(disc.latitude) || !std::isfinite(disc.radius))
    return removal_error(K::InvalidBrushPoint, kPointNotFinite);
  if (std::fabs(disc.latitude) > 90.0) return removal_error(K::InvalidBrushPoint, kPitchOutOfRange);
  if (!(disc.radius > 0.0 && disc.radius <= 15.0)) return removal_error(K::InvalidBrushPoint, kRadiusOutOfRange);
  return {};
}

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

}  // namespace

Vec3 direction(double longitude_degrees, double latitude_degrees) {
  return photo_composition::direction_radians(longitude_degrees * photo_composition::kRadiansPerDegree,
                                              latitude_degrees * photo_composition::kRadiansPerDegree);
}

// Averages directions rather than angles, so discs at longitudes 170 and -170 centre on the 180
// degree meridian and not on 0. One empty stroke refuses the whole selection.
RemovalResult<SphericalPoint> spherical_brush_center(std::span<const std::vector<BrushDisc>> strokes) {
  Vec3 sum;
  std::size_t count = 0;
  for (const auto& stroke : strokes) {
    if (stroke.empty()) return removal_error(QuickRemoveErrorKind::NoBrushPoints);
    for (const BrushDisc& disc : stroke) {
      LUMIVORA_TRY(check_disc(disc));
      const Vec3 d = direction(disc.longitude, disc.latitude);
      sum = {sum.x + d.x, sum.y + d.y, sum.z + d.z};
      ++count;
    }
  }
  if (count == 0) return removal_error(QuickRemoveErrorKind::NoBrushPoints);
  const double n = std::sqrt(dot(sum, sum));
  // Opposite directions cancel: discs on the equator at longitudes 0 and 180 sum to almost zero,
  // which leaves no direction to normalise.
  if (!std::isfinite(n) || n < 1e-10) return removal_error(QuickRemoveErrorKind::UnstableCenter);
  const double longitude = wrap_longitude(std::atan2(sum.x / n, sum.z / n) * photo_composition::kDegreesPerRadian);
  const double latitude =
      std::clamp(std::asin(std::clamp(sum.y / n, -1.0, 1.0)) * photo_composition::kDegreesPerRadian, -90.0, 90.0);
  return SphericalPoint{longitude, latitude};
}

RemovalResult<TangentView> validate_tangent_view(double yaw, double pitch, double fov) {
  if (!std::isfinite(pitch) || !std::isfinite(yaw) || std::fabs(pitch) > 90.0)
    return removal_error(QuickRemoveErrorKind::InvalidBrushPoint, kCenterNotFinite);
  if (!std::isfinite(fov) || fov < kMinimumViewFov || fov > kMaximumViewFov)
    return std::unexpected(QuickRemoveError::invalid_field_of_view(fov));
  return TangentView{wrap_longitude(yaw), pitch, fov};
}

PatchBasis patch_basis(const TangentView& view) {
  const double lon = view.yaw * photo_composition::kRadiansPerDegree;
  const double lat = view.pitch * photo_composition::kRadiansPerDegree;
  PatchBasis basis;
  basis.forward = direction(view.yaw, view.pitch);
  // Right is the change of forward along longitude without its cos(lat) factor, so it stays a unit
  // vector even when the view looks straight up or down.
  basis.right = {std::cos(lon), 0.0, -std::sin(lon)};
  basis.up = {-std::sin(lat) * std::sin(lon), std::cos(lat), -std::sin(lat) * std::cos(lon)};
  basis.t = std::tan(view.fov * photo_composition::kRadiansPerDegree / 2.0);
  return basis;
}

RemovalResult<PatchPoint> project_brush_point(const BrushDisc& disc, const PatchBasis& basis) {
  LUMIVORA_TRY(check_disc(disc));
  const Vec3 p = direction(disc.longitude, disc.latitude);
  const double depth = dot(p, basis.forward);
  // A point level with the eye or behind it has no image on the patch; dividing by its depth would
  // blow up or mirror it.
  if (!std::isfinite(depth) || depth <= 1e-8) return removal_error(QuickRemoveErrorKind::PointOutsideView);
  const double u = dot(p, basis.right) / depth / basis.t;
  const double v = dot(p, basis.up) / depth / basis.t;
  const double edge = kPatchEdge;
  PatchPoint point;
  // Maps -1..1 to pixel centres, with v flipped since rows run downwards. A disc at the view's
  // centre has u = v = 0 and lands on 255.5, between the two middle pixels.
  point.x = (1.0 + u) * 0.5 * edge - 0.5;
  point.y = (1.0 - v) * 0.5 * edge - 0.5;
  // At a 90 degree view t is 1, so a 5 degree disc at the centre gets 256 * tan(5) = 22.4 pixels.
  // The floor of 0.75 exceeds 0.707, the farthest a point inside the pixel grid can be from its
  // nearest pixel centre, so a tiny disc there still marks a pixel.
  point.radius = std::max(
      edge / (2.0 * basis.t) * std::tan(disc.radius * photo_composition::kRadiansPerDegree) / std::max(depth, 1e-8),
      0.75);
  const double last = edge - 1.0;
  if (point.y - point.radius > last || point.x - point.radius > last || point.x + point.radius < 0 ||
      point.y + point.radius < 0)
    return removal_error(QuickRemoveErrorKind::PointOutsideView);
  return point;
}

RemovalResult<void> rasterize_brush_segment(GreyImage& mask, const PatchPoint& a, const PatchPoint& b,
                                            const std::atomic<bool>& cancel) {
  if (mask.width == 0 || mask.height == 0) return {};
  const double e = std::max(a.radius, b.radius);
  const double last_x = mask.width - 1.0;
  const double last_y = mask.height - 1.0;
  const double low_x = std::floor(std::min(a.x, b.x) - e), high_x = std::ceil(std::max(a.x, b.x) + e);
  const double low_y = std::floor(std::min(a.y, b.y) - e), high_y = std::ceil(std::max(a.y, b.y) + e);
  // Leaving early when the box misses the mask also keeps the casts below in range, as a negative
  // double has no defined conversion to unsigned.
  if (low_x > last_x || low_y > last_y || high_x < 0 || high_y < 0) return {};
  const auto x0 = static_cast<std::uint32_t>(std::max(low_x, 0.0));
  const auto x1 = static_cast<std::uint32_t>(std::min(high_x, last_x));
  const auto y0 = static_cast<std::uint32_t>(std::max(low_y, 0.0));
  const auto y1 = static_cast<std::uint32_t>(std::min(high_y, last_y));
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  // Coinciding ends, as for a single tap, would divide by zero below; s then stays 0 and a's
  // radius is used.
  const bool disc_only = length2 <= 2.220446049250313e-16;
  for (std::uint32_t y = y0; y <= y1; ++y) {
    if ((y - y0) % 16 == 0 && cancelled(cancel)) return removal_error(QuickRemoveErrorKind::Cancelled);
    for (std::uint32_t x = x0; x <= x1; ++x) {
      double s = 0.0;
      // s is the nearest position on the segment, and the radius is taken there: between radii 2
      // and 4, a pixel beside the midpoint is tested against 3.
      if (!disc_only) s = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length2, 0.0, 1.0);
      const double rho = a.radius + (b.radius - a.radius) * s;
      const double qx = a.x + s * dx, qy = a.y + s * dy;
      if (rho * rho >= (x - qx) * (x - qx) + (y - qy) * (y - qy)) mask.at(x, y) = 255;
    }
  }
  return {};
}

RemovalResult<MaskCoverage> measure_mask_coverage(const GreyImage& mask) {
  MaskCoverage result;
  result.total_pixels = std::uint64_t{mask.width} * mask.height;
  result.masked_pixels = static_cast<std::uint64_t>(
      std::count_if(mask.pixels.begin(), mask.pixels.end(), [](std::uint8_t v) { return v != 0; }));
  if (result.total_pixels == 0 || result.masked_pixels == 0) return removal_error(QuickRemoveErrorKind::EmptyMask);
  result.coverage = static_cast<float>(static_cast<double>(result.masked_pixels) / result.total_pixels);
  // Exactly a quarter passes: 65536 of 512 * 512 pixels is 0.25, and one more is refused.
  if (result.coverage > kMaximumMaskCoverage)
    return std::unexpected(QuickRemoveError::mask_too_large(result.coverage, kMaximumMaskCoverage));
  return result;
}

bool mask_touches_border(const GreyImage& mask) {
  if (mask.width == 0 || mask.height == 0) return false;
  for (std::uint32_t x = 0; x < mask.width; ++x)
    if (mask.at(x, 0) != 0 || mask.at(x, mask.height - 1) != 0) return true;
  for (std::uint32_t y = 0; y < mask.height; ++y)
    if (mask.at(0, y) != 0 || mask.at(mask.width - 1, y) != 0) return true;
  return false;
}

RemovalResult<GreyImage> feather_removal_mask(const GreyImage& mask, const std::atomic<bool>& cancel) {
  using K = QuickRemoveErrorKind;
  const std::uint32_t w = mask.width, h = mask.height;
  if (w == 0 || h == 0) return removal_error(K::EmptyMask);
  if (cancelled(cancel)) return removal_error(K::Cancelled);
  const std::size_t total = std::size_t{w} * h;
  std::vector<std::uint32_t> distance(total, kUnreached);
  std::vector<std::uint32_t> queue;
  auto masked = [&](std::uint32_t x, std::uint32_t y) { return mask.at(x, y) != 0; };
  for (std::uint32_t y = 0; y < h; ++y) {
    if (y % 32 == 0 && cancelled(cancel)) return removal_error(K::Cancelled);
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!masked(x, y)) continue;
      // The border tests come first so that the neighbour reads never leave the mask. A masked
      // pixel on the patch border counts as edge too.
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1 || !masked(x - 1, y) || !masked(x + 1, y) ||
                        !masked(x, y - 1) || !masked(x, y + 1);
      if (!edge) continue;
      const auto index = static_cast<std::uint32_t>(std::size_t{y} * w + x);
      distance[index] = 1;
      queue.push_back(index);
    }
  }
  // Breadth-first from all edge pixels at once. The queue hands out distances in rising order, so
  // the first distance a pixel gets is its shortest, and setting it before queueing keeps a pixel
  // from entering twice.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t index = queue[head];
    if (index % 1024 == 0 && cancelled(cancel)) return removal_error(K::Cancelled);
    const std::uint32_t x = index % w, y = index / w;
    const std::uint32_t next = distance[index] == kUnreached ? kUnreached : distance[index] + 1;
    auto visit = [&](std::uint32_t nx, std::uint32_t ny) {
      const auto n = static_cast<std::uint32_t>(std::size_t{ny} * w + nx);
      if (!masked(nx, ny) || distance[n] != kUnreached) return;
      distance[n] = next;
      queue.push_back(n);
    };
    if (x > 0) visit(x - 1, y);
    if (x + 1 < w) visit(x + 1, y);
    if (y > 0) visit(x, y - 1);
    if (y + 1 < h) visit(x, y + 1);
  }
  if (cancelled(cancel)) return removal_error(K::Cancelled);
  GreyImage feathered(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    if (y % 16 == 0 && cancelled(cancel)) return removal_error(K::Cancelled);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      if (mask.pixels[i] == 0) continue;
      if (distance[i] == kUnreached) {
        feathered.pixels[i] = 255;
        continue;
      }
      // Distance 2 gives 127.5, which lround takes up to 128. A 5 by 5 square away from the border
      // reaches distance 3 in its middle and so peaks at 191.
      const float ramp = std::min(static_cast<float>(distance[i]) * 0.25f, 1.0f) * 255.0f;
      feathered.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(ramp), 0L, 255L));
    }
  }
  if (cancelled(cancel)) return removal_error(K::Cancelled);
  return feathered;
}

Outcome<RgbaImage> render_tangent_view(const std::filesystem::path& source, double yaw, double pitch, double fov) {
  // The engine gets the checked view, with its yaw wrapped, and not the raw arguments.
  auto view = validate_tangent_view(yaw, pitch, fov);
  if (!view) return quick_remove_failure(view.error());
  return photo_engine::photo_engine_render_tangent(source, view->yaw, view->pitch, view->fov, kPatchEdge);
}

}  // namespace lumivora::local_inpaint
