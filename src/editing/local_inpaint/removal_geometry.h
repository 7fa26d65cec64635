#pragma once
// The flat square patch Quick Remove cuts out of the panorama around the
// painted area: the common centre of the brush discs, the tangent view and
// its basis, brush points projected into the 512 x 512 patch, capsules drawn
// into the removal mask, the mask's coverage and border checks, the feathered
// mask stored with a removal, and the patch rendered from the source file.
//
// Angles are degrees at every interface, radians inside. Direction of
// longitude lon and latitude lat: (cos lat sin lon, sin lat, cos lat cos lon),
// y up. Patch pixel (i, j) has its centre at (i, j) and shows
// F + t*u*R + t*v*U with u = 2(i + 0.5)/512 - 1 and v = 1 - 2(j + 0.5)/512.
#include <atomic>
#include <filesystem>
#include <span>
#include <vector>

#include "local_inpaint/quick_remove_error.h"
#include "local_inpaint/brush_checks.h"
#include "models/failure.h"
#include "photo_composition/images.h"
#include "photo_composition/sphere_geometry.h"

namespace lumivora::local_inpaint {

using local_inpaint::BrushDisc;
using photo_composition::dot;
using photo_composition::GreyImage;
using photo_composition::RgbaImage;
using photo_composition::Vec3;
using photo_composition::wrap_longitude;

inline constexpr std::uint32_t kPatchEdge = 512;
inline constexpr double kMinimumViewFov = 8;
inline constexpr double kMaximumViewFov = 90;
inline constexpr float kMaximumMaskCoverage = 0.25f;

struct SphericalPoint {
  double longitude = 0;
  double latitude = 0;
};

struct TangentView {
  double yaw = 0;    // centre longitude, wrapped
  double pitch = 0;  // centre latitude, positive up
  double fov = 0;    // full angle across the square
};

Vec3 direction(double longitude_degrees, double latitude_degrees);

struct PatchBasis {
  Vec3 forward, right, up;
  double t = 0;  // tan(fov / 2)
};

struct PatchPoint {
  double x = 0;
  double y = 0;
  double radius = 0;  // pixels, at least 0.75
};

struct MaskCoverage {
  std::uint64_t masked_pixels = 0;
  std::uint64_t total_pixels = 0;
  float coverage = 0;
};

// Unit-weight mean direction of every disc of every stroke.
RemovalResult<SphericalPoint> spherical_brush_center(std::span<const std::vector<BrushDisc>> strokes);
RemovalResult<TangentView> validate_tangent_view(double yaw, double pitch, double fov);
PatchBasis patch_basis(const TangentView& view);
RemovalResult<PatchPoint> project_brush_point(const BrushDisc& disc, const PatchBasis& basis);
// Sets to 255 every pixel of the capsule swept from a to b (radius growing
// linearly); polls `cancel` every 16 rows.
RemovalResult<void> rasterize_brush_segment(GreyImage& mask, const PatchPoint& a, const PatchPoint& b,
                                            const std::atomic<bool>& cancel);
RemovalResult<MaskCoverage> measure_mask_coverage(const GreyImage& mask);
bool mask_touches_border(const GreyImage& mask);
// 0 outside the mask; inside 64, 128, 191, then 255 by four-connected
// distance from the mask's edge.
RemovalResult<GreyImage> feather_removal_mask(const GreyImage& mask, const std::atomic<bool>& cancel);
// The 512 x 512 RGBA patch, rendered by the photo engine from the source file.
Outcome<RgbaImage> render_tangent_view(const std::filesystem::path& source, double yaw, double pitch, double fov);

}  // namespace lumivora::local_inpaint
