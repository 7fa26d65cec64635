#pragma once
// Directions on the sphere and pictures laid on it: the tangent basis of a
// patch or a markup, the 128-pixel tiles of a panorama a cap can reach, and
// the gnomonic projection of a direction into a placed picture.
//
// Direction of longitude lon and latitude lat: (cos lat sin lon, sin lat,
// cos lat cos lon), y up, lon = 0 along +z. Stored placements use degrees,
// ath = lon and atv = -lat (positive below the horizon). Pixel (x, y) of a
// W x H equirectangular image stands for lon = 2 pi (x + 0.5) / W - pi and
// lat = pi / 2 - pi (y + 0.5) / H.
#include <cstdint>
#include <expected>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "models/failure.h"

namespace lumivora::photo_composition {

inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

struct Vec3 {
  double x = 0, y = 0, z = 0;
};
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }

// Longitude wrapped into [-180, 180): 180 and 540 become -180.
double wrap_longitude(double degrees);
// The unit direction of a longitude and latitude given in radians.
Vec3 direction_radians(double longitude, double latitude);

// Forward F, right R (horizontal) and up U of a placement's centre, the two
// half-extents on the tangent plane and the roll's sine and cosine.
struct TangentBasis {
  Vec3 forward, right, up;
  double tan_half_x = 0;
  double tan_half_y = 0;
  double sin_roll = 0;
  double cos_roll = 1;
};

// Fails with "Tangent placement must use finite spherical coordinates",
// "Tangent placement has invalid dimensions" or "Tangent placement roll must be finite".
Outcome<TangentBasis> tangent_placement_basis(double center_ath, double center_atv, double tan_half_x,
                                              double tan_half_y, double roll);

// Forward, right and up of a centre given as ath and atv in degrees (ath wrapped).
void centre_frame(double ath, double atv, Vec3& forward, Vec3& right, Vec3& up);

// x1 and y1 exclusive.
struct TileRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const TileRect&, const TileRect&) = default;
};

// The 128 x 128 tiles (clipped at the right and bottom) that may hold a
// direction within `radius` radians of `centre`, row by row.
std::vector<TileRect> tiles_touching_cap(std::uint32_t width, std::uint32_t height, const Vec3& centre, double radius);

// Where direction d meets the placed picture: u across (0 left, 1 right), v
// down (0 top, 1 bottom), both edges included; nothing behind or beside the
// tangent plane or outside the picture.
struct PictureCoordinates {
  double u = 0;
  double v = 0;
};
std::optional<PictureCoordinates> project_into_placement(const Vec3& d, const TangentBasis& basis);

// The panorama's per-column longitudes and per-row latitudes, as sines and cosines.
struct PanoramaAngles {
  std::vector<double> sin_lon, cos_lon, sin_lat, cos_lat;
  PanoramaAngles(std::uint32_t width, std::uint32_t height);
  Vec3 direction(std::uint32_t x, std::uint32_t y) const {
    return {cos_lat[y] * sin_lon[x], sin_lat[y], cos_lat[y] * cos_lon[x]};
  }
};

}  // namespace lumivora::photo_composition
