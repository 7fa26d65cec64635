#pragma once
// Fisheye lens models of Insta360 lens descriptions and the lens rig the
// stitcher works with.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "video/insta360_trailer.h"
#include "video/quaternion.h"

namespace lumivora::video {

using Mat3 = std::array<double, 9>;  // row-major

struct FisheyeLens {
  double fx = 0, fy = 0, cx = 0, cy = 0;
  std::array<double, 4> s{};     // s1, s2 (horizontal), s3, s4 (vertical)
  std::array<double, 4> rect{};  // x start, y start, x extent, y extent
  std::array<double, 2> p{};
  std::array<double, 2> q{};
  Mat3 rotation{};
  Vec3 lens_offset{};
  double xi = 0;  // -1 marks an equidistant lens
  std::array<double, 5> k{};
  double min_axis_cos = -0.1736481776669303;
};

struct StitchSeam {
  std::array<double, 24> depths{};
  Mat3 frame{};
  double base_depth = 0.5;
};

struct LensRig {
  std::vector<FisheyeLens> lenses;
  StitchSeam seam;
};

// A lens's values as the description gives them, before the pixel transform.
struct LensDescriptionValues {
  bool equidistant = false;
  double xi = 0, fx = 0, fy = 0, cx = 0, cy = 0, radius = 0;
  double yaw = 0, pitch = 0, roll = 0;
  Vec3 translation{};
  std::array<double, 5> k{};
  std::array<double, 2> p{};
  std::array<double, 2> q{};
  std::array<double, 4> s{};
  double frame_width = 0, frame_height = 0;
};

struct PixelTransform {
  double fx = 0, fy = 0, cx = 0, cy = 0;
};

struct LensProjection {
  double X = 0, Y = 0, Z = 0, u = 0, v = 0;
};

std::optional<std::vector<FisheyeLens>> parse_lens_description(std::string_view text,
                                                               const std::optional<LensWindow>& window);
std::optional<LensRig> build_lens_rig(std::string_view text, const std::optional<LensWindow>& window);
Mat3 rotation_from_euler_degrees(double yaw, double pitch, double roll, std::size_t lens_index, std::size_t lens_count);
PixelTransform lens_pixel_transform(const LensDescriptionValues& lens, std::size_t lens_index, std::size_t lens_count,
                                    const std::optional<LensWindow>& window);
Mat3 seam_frame_from_lenses(const std::vector<FisheyeLens>& lenses);

Mat3 mat_mul(const Mat3& a, const Mat3& b);
Mat3 transpose(const Mat3& a);
Mat3 rotation_x(double radians);
Mat3 rotation_y(double radians);
Mat3 rotation_z(double radians);

inline Vec3 mat_apply(const Mat3& a, const Vec3& v) {
  return {a[0] * v[0] + a[1] * v[1] + a[2] * v[2], a[3] * v[0] + a[4] * v[1] + a[5] * v[2],
          a[6] * v[0] + a[7] * v[1] + a[8] * v[2]};
}

// The unit ray in the lens frame (seen from the lens centre at the inverse
// distance given) and its normalised tile coordinates. Inline: the stitcher
// calls it twice for every output pixel.
inline LensProjection project_ray_to_lens(const FisheyeLens& f, const Vec3& ray, double inverse_distance) {
  Vec3 c = mat_apply(f.rotation, ray) - scaled(f.lens_offset, inverse_distance);
  double len2 = dot(c, c);
  if (len2 > 0) c = scaled(c, 1 / std::sqrt(len2));
  const double X = c[0], Y = c[1], Z = c[2];
  if (f.xi < 0) {
    double theta = std::acos(std::clamp(Z, -1.0, 1.0));
    double A = std::sqrt(X * X + Y * Y);
    double dx = A > 1e-6 ? X / A : 0, dy = A > 1e-6 ? Y / A : 0;
    return {X, Y, Z, dx * theta * f.fx + f.cx, dy * theta * f.fy + f.cy};
  }
  double d = std::max(f.xi + Z, 1e-6);
  double mx = X / d, my = Y / d;
  double r2 = mx * mx + my * my, r4 = r2 * r2;
  double radial = 1 + f.k[0] * r2 + f.k[1] * r4 + f.k[2] * r4 * r2 + f.k[3] * r4 * r4 + f.k[4] * r4 * r4 * r2;
  double P1 = f.p[0] + f.q[0] * r2, P2 = f.p[1] + f.q[1] * r2;
  double xd = mx * radial + 2 * P1 * mx * my + P2 * (r2 + 2 * mx * mx) + f.s[0] * r2 + f.s[1] * r4;
  double yd = my * radial + P1 * (r2 + 2 * my * my) + 2 * P2 * mx * my + f.s[2] * r2 + f.s[3] * r4;
  return {X, Y, Z, xd * f.fx + f.cx, yd * f.fy + f.cy};
}

}  // namespace lumivora::video
