/*
 * Turns placements given in degrees into direction vectors and back into picture coordinates. A
 * basis built by tangent_placement_basis feeds project_into_placement, while tiles_touching_cap
 * narrows the pixels worth projecting and PanoramaAngles supplies their directions. Nothing here
 * keeps state between calls, and the projection relies on the checks made when the basis was
 * built.
 */
#include "models/failure.h"
#include "photo_composition/sphere_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumivora::photo_composition {

using models::fail;
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRadians = kPi / 180.0;
constexpr std::uint32_t kTileEdge = 128;
// Rounding in acos must not drop a tile that the cap only just touches.
constexpr double kCapSlack = 3.552713678800501e-15;  // 2^-48

}  // namespace

// fmod keeps the sign of its input, hence the correction: -190 gives -10, then 350, and returns
// 170.
double wrap_longitude(double degrees) {
  double m = std::fmod(degrees + 180.0, 360.0);
  if (m < 0) m += 360.0;
  return m - 180.0;
}

Vec3 direction_radians(double longitude, double latitude) {
  return {std::cos(latitude) * std::sin(longitude), std::sin(latitude), std::cos(latitude) * std::cos(longitude)};
}

void centre_frame(double ath, double atv, Vec3& forward, Vec3& right, Vec3& up) {
  const double lon = wrap_longitude(ath) * kRadians;
  const double lat = -atv * kRadians;
  forward = direction_radians(lon, lat);
  // Right depends on longitude alone, so it stays defined at the poles, where forward is vertical.
  right = {std::cos(lon), 0.0, -std::sin(lon)};
  up = {-std::sin(lat) * std::sin(lon), std::cos(lat), -std::sin(lat) * std::cos(lon)};
}

Outcome<TangentBasis> tangent_placement_basis(double center_ath, double center_atv, double tan_half_x,
                                              double tan_half_y, double roll) {
  if (!std::isfinite(center_ath) || !std::isfinite(center_atv) || std::fabs(center_atv) > 90.0)
    return fail("Tangent placement must use finite spherical coordinates");
  // project_into_placement divides by both half-extents, so zero must be refused here.
  if (!std::isfinite(tan_half_x) || !std::isfinite(tan_half_y) || !(tan_half_x > 0) || !(tan_half_y > 0))
    return fail("Tangent placement has invalid dimensions");
  if (!std::isfinite(roll)) return fail("Tangent placement roll must be finite");
  TangentBasis basis;
  centre_frame(center_ath, center_atv, basis.forward, basis.right, basis.up);
  basis.tan_half_x = tan_half_x;
  basis.tan_half_y = tan_half_y;
  basis.sin_roll = std::sin(roll * kRadians);
  basis.cos_roll = std::cos(roll * kRadians);
  return basis;
}

std::vector<TileRect> tiles_touching_cap(std::uint32_t width, std::uint32_t height, const Vec3& centre, double radius) {
  std::vector<TileRect> tiles;
  if (width == 0 || height == 0) return tiles;
  for (std::uint32_t y0 = 0; y0 < height; y0 += kTileEdge) {
    const std::uint32_t y1 = std::min(y0 + kTileEdge, height);
    for (std::uint32_t x0 = 0; x0 < width; x0 += kTileEdge) {
      const std::uint32_t x1 = std::min(x0 + kTileEdge, width);
      const double lat = kPi / 2.0 - kPi * (static_cast<double>(y0) + y1) / (2.0 * height);
      const double lon = kPi * (static_cast<double>(x0) + x1) / width - kPi;
      const double c = std::clamp(dot(centre, direction_radians(lon, lat)), -1.0, 1.0);
      // Half the tile's longitude span plus half its latitude span bounds the distance from its
      // centre to any point in it, since parallels only shorten towards the poles. A full tile of
      // a 1024 x 512 image gets 22.5 + 22.5 = 45 degrees. The bound is generous, so a returned
      // tile may still miss the cap.
      const double half_extent = std::min(kPi * (x1 - x0) / width + (kPi / 2.0) * (y1 - y0) / height, kPi);
      if (std::acos(c) <= half_extent + radius + kCapSlack) tiles.push_back({x0, y0, x1, y1});
    }
  }
  return tiles;
}

std::optional<PictureCoordinates> project_into_placement(const Vec3& d, const TangentBasis& basis) {
  const double f = dot(d, basis.forward);
  if (!std::isfinite(f) || !(f > 1e-9)) return std::nullopt;
  const double x = dot(d, basis.right) / f;
  const double y = dot(d, basis.up) / f;
  // With a roll of 90 and both half-extents 1, the tangent point (1, 0) turns to (0, 1) and lands
  // at the top centre, u = 0.5, v = 0.
  const double xr = x * basis.cos_roll - y * basis.sin_roll;
  const double yr = x * basis.sin_roll + y * basis.cos_roll;
  const double u = 0.5 + xr / (2.0 * basis.tan_half_x);
  const double v = 0.5 - yr / (2.0 * basis.tan_half_y);
  // Phrased as a negated range test so that NaN is rejected too.
  if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) return std::nullopt;
  return PictureCoordinates{u, v};
}

// Tabulating costs width + height sine and cosine pairs instead of one set per pixel.
PanoramaAngles::PanoramaAngles(std::uint32_t width, std::uint32_t height)
    : sin_lon(width), cos_lon(width), sin_lat(height), cos_lat(height) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const double lon = 2.0 * kPi * (x + 0.5) / width - kPi;
    sin_lon[x] = std::sin(lon);
    cos_lon[x] = std::cos(lon);
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const double lat = kPi / 2.0 - kPi * (y + 0.5) / height;
    sin_lat[y] = std::sin(lat);
    cos_lat[y] = std::cos(lat);
  }
}

}  // namespace lumivora::photo_composition
