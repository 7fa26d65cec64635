#pragma once
// Drawing markup layers (text, image and icon pictures stored as edit assets)
// onto an equirectangular image, lowest zIndex first. A layer facing the
// viewer is laid on the tangent plane like a removal patch; a layer turned
// about its own X or Y axis is a flat picture on a tilted plane, drawn by
// ray-plane intersection. Kind-specific fields are never read: every kind is
// drawn from its picture.
#include <span>

#include "models/failure.h"
#include "models/markup.h"
#include "photo_composition/images.h"
#include "photo_composition/removal_replay.h"
#include "photo_composition/sphere_geometry.h"

namespace lumivora::photo_composition {

// A tilted layer: the rectangle through F with normal C spanning
// +-tan_half_w along A (right) and +-tan_half_h along B (down).
struct MarkupPlaneBasis {
  Vec3 forward, right_axis, down_axis, normal;
  double tan_half_w = 0;
  double tan_half_h = 0;
};

Outcome<MarkupPlaneBasis> markup_plane_basis(double ath, double atv, double angular_width_degrees, double aspect_ratio,
                                             double rotation_x_degrees, double rotation_y_degrees, double roll_degrees);

void draw_rotated_markup(RgbaPixels image, const RgbaImage& picture, const MarkupPlaneBasis& basis, double opacity);

// The visible layers in stacking order (zIndex, then document order); the
// first failing layer stops the composition, layers drawn before it stay.
Outcome<void> compose_markups(RgbaPixels image, std::span<const models::PhotoMarkupItem> items,
                              const EditAssetPaths& paths);

}  // namespace lumivora::photo_composition
