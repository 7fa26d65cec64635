#pragma once
// Fisheye lens models of Insta360 lens descriptions and the lens rig the
// stitcher works with.
#include <array>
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
Mat3 rotation_from_euler_degrees(double yaw, double pitch, double roll, std::size_t lens_index,
                                 std::size_t lens_count);
PixelTransform lens_pixel_transform(const LensDescriptionValues& lens, std::size_t lens_index,
                                    std::size_t lens_count, const std::optional<LensWindow>& window);
LensProjection project_ray_to_lens(const FisheyeLens& lens, const Vec3& ray, double inverse_distance);
Mat3 seam_frame_from_lenses(const std::vector<FisheyeLens>& lenses);

Mat3 mat_mul(const Mat3& a, const Mat3& b);
Mat3 transpose(const Mat3& a);
Vec3 mat_apply(const Mat3& a, const Vec3& v);
Mat3 rotation_x(double radians);
Mat3 rotation_y(double radians);
Mat3 rotation_z(double radians);

}  // namespace lumivora::video
