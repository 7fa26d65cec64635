#pragma once
// From validated brush strokes to the view and mask of one Quick Remove: the
// field of view that holds every disc, the mask drawn stroke by stroke
// (brush sets, erase clears) and the check that the photo is a full-height
// equirectangular panorama.
#include <atomic>
#include <span>

#include "local_inpaint/removal_geometry.h"
#include "models/failure.h"
#include "models/photo_records.h"

namespace lumivora::local_inpaint {

using local_inpaint::ValidatedBrushStroke;

inline constexpr const char* kSelectionTooWide =
    "This selection is wider than the 90\u00b0 removal limit. Split it into two smaller removals.";
inline constexpr const char* kRemovalMaskEmpty = "The removal mask is empty";
inline constexpr const char* kNotFullHeightPanorama =
    "Remove Object currently requires a full-height equirectangular panorama. Vertically cropped GPano photos "
    "remain viewable, but local removal is not available for them yet.";

// 2 atan(2 tan E), at least 8 degrees, E the largest angle from the centre
// to a disc's far edge over every disc (brush and erase). A selection
// reaching 90 degrees or more from the centre is refused like one whose view
// would be wider than 90 degrees: the formula turns over there.
Outcome<double> tangent_fov_for_selection(const SphericalPoint& centre, std::span<const ValidatedBrushStroke> strokes);

// The 512 x 512 mask of 0 and 255: each stroke drawn into its own raster,
// then set (brush) or cleared (erase) in the result, in request order.
Outcome<GreyImage> build_removal_mask(const TangentView& view, std::span<const ValidatedBrushStroke> strokes,
                                      const std::atomic<bool>& cancel);

Outcome<void> require_full_height_equirect(const models::ProjectionInfo& projection);

}  // namespace lumivora::local_inpaint
