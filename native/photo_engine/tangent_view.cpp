/*
 * Renders a square perspective view of a panorama by casting a ray through each output pixel and
 * sampling the source where the ray's longitude and latitude fall. The view angles become a camera
 * basis once; the row blocks share it read-only and write separate parts of the output.
 * tangent_pixel_direction uses the same ray code, so its angles match the rendered pixels.
 */
#include "photo_engine/tangent_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "photo_engine/bilinear_sampler.h"
#include "photo_engine/row_parallel.h"

namespace lumivora::photo_engine {

namespace {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

struct CameraBasis {
  Vec3 forward, right, up;
  double half_extent = 0;
};

// With yaw and pitch 0, forward is +z, right is +x and up is +y; yaw 90 turns forward to +x. The
// half extent is the tangent of half the field of view, so 90 degrees gives tan(45) = 1.
CameraBasis camera_basis(const TangentView& view) {
  const double psi = view.yaw_degrees * std::numbers::pi / 180.0;
  const double theta = view.pitch_degrees * std::numbers::pi / 180.0;
  CameraBasis basis;
  basis.forward = {std::cos(theta) * std::sin(psi), std::sin(theta), std::cos(psi) * std::cos(theta)};
  basis.right = {std::cos(psi), 0.0, -std::sin(psi)};
  basis.up = {-std::sin(theta) * std::sin(psi), std::cos(theta), -std::sin(theta) * std::cos(psi)};
  basis.half_extent = std::tan(view.fov_degrees * std::numbers::pi / 360.0);
  return basis;
}

Vec3 pixel_ray(const CameraBasis& basis, std::uint32_t n, std::uint32_t x, std::uint32_t y) {
  // The 0.5 aims at pixel centres: with n = 4 and half extent 1, x = 0 gives -0.75 and x = 3 gives
  // 0.75. Rows count downwards, so plane_y has the opposite sign.
  const double plane_x = ((x + 0.5) / n * 2.0 - 1.0) * basis.half_extent;
  const double plane_y = (1.0 - (y + 0.5) / n * 2.0) * basis.half_extent;
  Vec3 d{basis.forward.x + basis.right.x * plane_x + basis.up.x * plane_y,
         basis.forward.y + basis.right.y * plane_x + basis.up.y * plane_y,
         basis.forward.z + basis.right.z * plane_x + basis.up.z * plane_y};
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return {d.x / length, d.y / length, d.z / length};
}

}  // namespace

SphereDirection tangent_pixel_direction(const TangentView& view, std::uint32_t x, std::uint32_t y) {
  const Vec3 d = pixel_ray(camera_basis(view), view.edge, x, y);
  // Rounding can push a unit vector's y just past 1, where asin would give NaN, hence the clamp.
  return {std::atan2(d.x, d.z), std::asin(std::clamp(d.y, -1.0, 1.0))};
}

std::vector<std::uint8_t> render_tangent_cpu(const EngineImage& source, const TangentView& view, unsigned threads) {
  const std::uint32_t n = view.edge;
  std::vector<std::uint8_t> out(std::size_t{n} * n * 4);
  const CameraBasis basis = camera_basis(view);
  const double pi = std::numbers::pi;
  for_each_row_block(n, resolve_thread_count(threads), [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        const Vec3 d = pixel_ray(basis, n, x, y);
        double py = ((pi / 2.0 - std::asin(std::clamp(d.y, -1.0, 1.0))) / pi) * source.height - 0.5;
        py = std::clamp(py, 0.0, static_cast<double>(source.height) - 1.0);
        // Longitude 0 falls mid-image: for width 8, 0.5 * 8 - 0.5 = 3.5, between columns 3 and 4.
        // Unlike py, px is left unclamped, as columns wrap at the seam.
        const double px = ((std::atan2(d.x, d.z) + pi) / (2.0 * pi)) * source.width - 0.5;
        const auto sample = sample_rgba_bilinear(source, px, py, true);
        std::copy(sample.begin(), sample.end(), out.begin() + (std::size_t{y} * n + x) * 4);
      }
    }
  });
  return out;
}

}  // namespace lumivora::photo_engine
