/*
 * Chooses how wide a view a selection needs, draws the selection as a mask in such a view, and
 * refuses photos known not to cover the full height. The field of view has to come first, since
 * the mask is drawn for a finished TangentView. Stroke order matters, because a later stroke
 * overwrites the pixels it shares with an earlier one.
 */
#include "local_inpaint/removal_selection.h"
#include "models/failure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lumivora::local_inpaint {

using models::fail;
namespace {

std::unexpected<Failure> message(const QuickRemoveError& error) { return quick_remove_failure(error); }

RemovalResult<void> draw_stroke(GreyImage& raster, std::span<const PatchPoint> points,
                                const std::atomic<bool>& cancel) {
  // A tap is drawn as a segment whose ends coincide. An empty list draws nothing, which
  // build_removal_mask then reports as an empty stroke.
  if (points.size() == 1) return rasterize_brush_segment(raster, points[0], points[0], cancel);
  for (std::size_t i = 1; i < points.size(); ++i) {
    auto drawn = rasterize_brush_segment(raster, points[i - 1], points[i], cancel);
    if (!drawn) return drawn;
  }
  return {};
}

}  // namespace

Outcome<double> tangent_fov_for_selection(const SphericalPoint& centre, std::span<const ValidatedBrushStroke> strokes) {
  const Vec3 c = direction(centre.longitude, centre.latitude);
  double extent = 0;
  for (const ValidatedBrushStroke& stroke : strokes) {
    for (const BrushDisc& disc : stroke.discs) {
      // Rounding can lift the dot product of equal directions above 1, where acos gives NaN.
      const double angle = std::acos(std::clamp(dot(direction(disc.longitude, disc.latitude), c), -1.0, 1.0));
      extent = std::max(extent, angle * photo_composition::kDegreesPerRadian + disc.radius);
    }
  }
  // Past 90 the tangent is negative: 100 degrees would give about -170 below and be raised to the
  // minimum of 8 instead of refused.
  if (!(extent < 90.0)) return fail(kSelectionTooWide);
  // Doubling the tangent puts the farthest edge halfway from centre to border: 10 degrees gives a
  // view of about 38.9. The 90 degree limit is reached at about 26.6.
  const double fov =
      std::max(kMinimumViewFov, 2.0 * std::atan(2.0 * std::tan(extent * photo_composition::kRadiansPerDegree)) *
                                    photo_composition::kDegreesPerRadian);
  if (fov > kMaximumViewFov) return fail(kSelectionTooWide);
  return fov;
}

Outcome<GreyImage> build_removal_mask(const TangentView& view, std::span<const ValidatedBrushStroke> strokes,
                                      const std::atomic<bool>& cancel) {
  GreyImage mask(kPatchEdge, kPatchEdge);
  const PatchBasis basis = patch_basis(view);
  for (const ValidatedBrushStroke& stroke : strokes) {
    if (cancel.load(std::memory_order_relaxed)) return message(QuickRemoveError::of(QuickRemoveErrorKind::Cancelled));
    auto points = local_inpaint::project_stroke_discs(
        std::span(stroke.discs), [&](const BrushDisc& disc) { return project_brush_point(disc, basis); });
    if (!points) return message(points.error());
    GreyImage raster(kPatchEdge, kPatchEdge);
    if (auto drawn = draw_stroke(raster, *points, cancel); !drawn) return message(drawn.error());
    // Checked per stroke, so an erase that reaches no pixel fails too. A disc whose bounding
    // square only touches a corner of the patch passes projection and still covers nothing.
    if (std::all_of(raster.pixels.begin(), raster.pixels.end(), [](std::uint8_t v) { return v == 0; }))
      return message(QuickRemoveError::of(QuickRemoveErrorKind::EmptyMask));
    const std::uint8_t value = stroke.tool == "brush" ? 255 : 0;
    for (std::size_t i = 0; i < mask.pixels.size(); ++i)
      if (raster.pixels[i] != 0) mask.pixels[i] = value;
  }
  // Erase strokes can clear all that was brushed, so the combined mask is checked again.
  if (std::all_of(mask.pixels.begin(), mask.pixels.end(), [](std::uint8_t v) { return v == 0; }))
    return fail(kRemovalMaskEmpty);
  return mask;
}

Outcome<void> require_full_height_equirect(const models::ProjectionInfo& projection) {
  const auto refuse = [] { return fail(kNotFullHeightPanorama); };
  if (projection.type != "equirectangular") return refuse();
  // The crop is judged only when all three values are known; a photo without them can still be
  // refused by the angle checks below.
  if (projection.full_height_pixels && projection.cropped_height_pixels && projection.cropped_top_pixels &&
      (*projection.cropped_height_pixels != *projection.full_height_pixels || *projection.cropped_top_pixels != 0))
    return refuse();
  if (projection.vertical_fov && *projection.vertical_fov < 179.5) return refuse();
  if (projection.vertical_offset && std::fabs(*projection.vertical_offset) > 0.25) return refuse();
  return {};
}

}  // namespace lumivora::local_inpaint
