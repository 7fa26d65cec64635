/*
 * Draws the shown markup layers one after another into the caller's pixels. Each layer is
 * validated, its picture decoded, and then one of two routes is taken: without X or Y rotation it
 * goes through the same tangent warp as removal patches, otherwise a tilted plane is built and
 * each nearby panorama pixel casts a ray at it. Both routes sample the picture for a panorama
 * pixel rather than pushing picture pixels outward, or share that work with the tangent warp.
 * Layers blend over what is already there, so their order decides the result.
 */
#include "photo_composition/markup_composition.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "models/failure.h"
#include "photo_composition/markup_items.h"
#include "photo_composition/asset_decoding.h"
#include "photo_composition/tangent_warp.h"
#include "platform/try.h"

namespace lumivora::photo_composition {

using models::fail;
namespace {

constexpr double kRadians = std::numbers::pi / 180.0;
constexpr double kLatitudeLimit = 85.0;

bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }
bool width_ok(double degrees) { return std::isfinite(degrees) && degrees > 0.0 && degrees < 180.0; }

Outcome<void> draw_layer(RgbaPixels image, const models::PhotoMarkupBase& layer, const EditAssetPaths& paths) {
  const models::PhotoMarkupPlacement& at = layer.placement;
  if (!within(layer.opacity, 0.0, 1.0)) return fail("Markup " + layer.id + " opacity must be between zero and one");
  // A fully transparent layer ends here, before its asset is looked up, so a missing file behind
  // it does not stop the composition.
  if (layer.opacity == 0.0) return {};
  if (!std::isfinite(at.aspect_ratio) || !(at.aspect_ratio > 0))
    return fail("Markup " + layer.id + " has an invalid aspect ratio");
  auto path = LUMIVORA_TRY(resolve_mapped_edit_asset(layer.asset_id, paths));
  auto picture = LUMIVORA_TRY(decode_rgba_asset(path, "markup"));
  const double atv = std::clamp(at.atv, -kLatitudeLimit, kLatitudeLimit);  // NaN stays NaN
  // A NaN rotation fails this comparison and goes on to markup_plane_basis, whose range check
  // refuses it.
  if (at.rotation_x_degrees == 0.0 && at.rotation_y_degrees == 0.0) {
    if (!width_ok(at.angular_width_degrees))
      return fail("Markup angular width must be greater than zero and less than 180 degrees");
    // Half extents are measured on a plane at distance 1, and the aspect ratio divides the
    // tangent, not the angle. A width of 90 degrees with aspect 2 gives 1 and 0.5, so the layer is
    // about 53 degrees high.
    const double tan_half_w = std::tan(at.angular_width_degrees * kRadians * 0.5);
    auto basis =
        LUMIVORA_TRY(tangent_placement_basis(at.ath, atv, tan_half_w, tan_half_w / at.aspect_ratio, at.roll_degrees));
    warp_tangent_image_onto_panorama(image, picture, nullptr, basis, layer.opacity);
    return {};
  }
  auto basis = LUMIVORA_TRY(markup_plane_basis(at.ath, atv, at.angular_width_degrees, at.aspect_ratio,
                                               at.rotation_x_degrees, at.rotation_y_degrees, at.roll_degrees));
  draw_rotated_markup(image, picture, basis, layer.opacity);
  return {};
}

}  // namespace

Outcome<MarkupPlaneBasis> markup_plane_basis(double ath, double atv, double angular_width_degrees, double aspect_ratio,
                                             double rotation_x_degrees, double rotation_y_degrees,
                                             double roll_degrees) {
  if (!std::isfinite(ath) || !std::isfinite(atv) || std::fabs(atv) > 90.0)
    return fail("Markup placement must use finite spherical coordinates");
  // Written as !(x > 0) so that NaN would be refused as well; at 180 degrees the half-angle
  // tangent has no finite value.
  if (!width_ok(angular_width_degrees) || !std::isfinite(aspect_ratio) || !(aspect_ratio > 0))
    return fail("Markup placement has invalid dimensions");
  if (!within(rotation_x_degrees, -180.0, 180.0) || !within(rotation_y_degrees, -180.0, 180.0))
    return fail("Markup X/Y rotation must be between \u2212180\u00b0 and 180\u00b0");
  if (!std::isfinite(roll_degrees)) return fail("Markup placement rotation must be finite");
  Vec3 f, r, u;
  centre_frame(ath, atv, f, r, u);
  const double sx = std::sin(rotation_x_degrees * kRadians), cx = std::cos(rotation_x_degrees * kRadians);
  const double sy = std::sin(rotation_y_degrees * kRadians), cy = std::cos(rotation_y_degrees * kRadians);
  const double sr = std::sin(roll_degrees * kRadians), cr = std::cos(roll_degrees * kRadians);
  MarkupPlaneBasis basis;
  basis.forward = f;
  // The three axes stay perpendicular and of unit length for any angles, given a unit frame f, r,
  // u. With all angles at zero they reduce to right = r, down = -u and normal = f, the plane
  // facing the viewer. X rotation tips the down axis along f, Y rotation swings the right axis
  // along it, and roll turns the layer within its own plane.
  basis.right_axis = (cr * cy - sr * sx * sy) * r - (cr * sx * sy + sr * cy) * u - (cx * sy) * f;
  basis.down_axis = (-(sr * cx)) * r - (cr * cx) * u + sx * f;
  basis.normal = (cr * sy + sr * sx * cy) * r + (cr * sx * cy - sr * sy) * u + (cx * cy) * f;
  basis.tan_half_w = std::tan(angular_width_degrees * kRadians * 0.5);
  basis.tan_half_h = basis.tan_half_w / aspect_ratio;
  return basis;
}

void draw_rotated_markup(RgbaPixels image, const RgbaImage& picture, const MarkupPlaneBasis& basis, double opacity) {
  if (image.width == 0 || image.height == 0 || picture.width == 0 || picture.height == 0) return;
  const PanoramaAngles angles(image.width, image.height);
  const double h = std::hypot(basis.tan_half_w, basis.tan_half_h);
  // No point of the rectangle is farther than h from its centre, which lies at distance 1 along
  // forward, so its direction is at most asin(h) away from forward. For 60 degrees and aspect 1, h
  // is 0.577 * 1.414 = 0.816 and the cap about 54.7 degrees. From h = 1 on, the rectangle could
  // reach the viewer's own position, so the whole sphere is searched.
  const double cap = h < 1.0 ? std::asin(h) : std::numbers::pi;
  const double plane_offset = dot(basis.normal, basis.forward);
  for (const TileRect& tile : tiles_touching_cap(image.width, image.height, basis.forward, cap)) {
    for (std::uint32_t y = tile.y0; y < tile.y1; ++y) {
      for (std::uint32_t x = tile.x0; x < tile.x1; ++x) {
        const Vec3 d = angles.direction(x, y);
        const double den = dot(d, basis.normal);
        // A ray almost parallel to the plane would give a huge or undefined distance.
        if (!std::isfinite(den) || !(std::fabs(den) > 1e-9)) continue;
        // The plane passes through forward, so t * d lies on it when t * dot(d, normal) equals
        // dot(forward, normal). A negative t is a hit behind the viewer and is skipped. Past 90
        // degrees of tilt both dot products change sign together, so the layer is still drawn,
        // seen from its back.
        const double t = plane_offset / den;
        if (!std::isfinite(t) || !(t > 1e-9)) continue;
        const Vec3 q = t * d - basis.forward;
        // The offset from the centre runs from -tan_half_w to +tan_half_w and maps to 0..1, with
        // the centre at 0.5.
        const double u = 0.5 + dot(q, basis.right_axis) / (2.0 * basis.tan_half_w);
        const double v = 0.5 + dot(q, basis.down_axis) / (2.0 * basis.tan_half_h);
        if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) continue;
        const Premultiplied sample = sample_bilinear_premultiplied(picture, u, v);
        if (!(sample.a > 0)) continue;
        composite_source_over(image.pixel(x, y), sample, opacity);
      }
    }
  }
}

Outcome<void> compose_markups(RgbaPixels image, std::span<const models::PhotoMarkupItem> items,
                              const EditAssetPaths& paths) {
  if (image.width == 0 || image.height == 0) return fail("Cannot compose an empty panorama");
  auto layers = photo_composition::collect_markup_items(items);
  // The sort is stable so that equal zIndex values keep document order: layers A, B, C with 5, 1,
  // 5 are drawn B, A, C. The entries point into `items`, which is not modified meanwhile.
  std::stable_sort(layers.begin(), layers.end(),
                   [](const auto& a, const auto& b) { return a.item->base.z_index < b.item->base.z_index; });
  for (const auto& layer : layers) {
    if (auto drawn = draw_layer(image, layer.item->base, paths); !drawn) return drawn;
  }
  return {};
}

}  // namespace lumivora::photo_composition
