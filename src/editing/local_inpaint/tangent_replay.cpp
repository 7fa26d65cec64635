/*
 * Repaints stored removals onto an already rendered tangent view. For each operation in turn,
 * assets are resolved through the catalog on behalf of one owner, the removal is prepared, and it
 * is composited into the image in place, so later operations cover earlier ones. An error or a
 * cancel stops midway and leaves what was painted so far, so the caller must not take the image as
 * finished.
 */
#include "local_inpaint/tangent_replay.h"

#include <cmath>
#include <numbers>

#include "catalog/edit_state.h"
#include "models/failure.h"
#include "photo_composition/tangent_warp.h"
#include "platform/try.h"

namespace lumivora::local_inpaint {

using models::fail;
namespace {

namespace pc = photo_composition;

std::unexpected<Failure> cancelled_removal() { return fail(FailureKind::Cancelled, kRemovalCancelled); }

// One operation painted over every view pixel it covers (no tile culling).
Outcome<void> paint_onto_view(RgbaImage& view_image, const pc::TangentBasis& view, const pc::PreparedRemoval& removal,
                              const CancelProbe& cancelled) {
  const pc::RgbaPixels pixels = pc::RgbaPixels::of(view_image);
  const double w = view_image.width, h = view_image.height;
  for (std::uint32_t y = 0; y < view_image.height; ++y) {
    if (y % 16 == 0 && cancelled()) return cancelled_removal();
    // Rows run down while ny runs up, so row 0 is near +tan_half_y; the added half samples at
    // pixel centres.
    const double ny = (1.0 - 2.0 * (y + 0.5) / h) * view.tan_half_y;
    for (std::uint32_t x = 0; x < view_image.width; ++x) {
      const double nx = (2.0 * (x + 0.5) / w - 1.0) * view.tan_half_x;
      const double px = nx * view.cos_roll + ny * view.sin_roll;
      const double py = -nx * view.sin_roll + ny * view.cos_roll;
      // The mapping goes backwards, from each view pixel to the patch, so a difference in scale
      // between the two leaves no holes.
      const pc::Vec3 ray = view.forward + px * view.right + py * view.up;
      const double n = std::sqrt(pc::dot(ray, ray));
      if (!std::isfinite(n) || !(n > 1e-9)) continue;
      const auto at = pc::project_into_placement((1.0 / n) * ray, removal.basis);
      if (!at) continue;
      // The weight is tested before the patch is sampled, which spares the bilinear read wherever
      // the mask leaves nothing to paint.
      const double weight = pc::mask_weight(removal.mask, at->u, at->v);
      if (!(weight > 0)) continue;
      const pc::Premultiplied sample = pc::sample_bilinear_premultiplied(removal.patch, at->u, at->v);
      if (!(sample.a > 0)) continue;
      pc::composite_source_over(pixels.pixel(x, y), sample, weight);
    }
  }
  return {};
}

}  // namespace

Outcome<std::filesystem::path> resolve_edit_asset_through_catalog(const std::string& asset_id,
                                                                  const CatalogAssetOwner& owner) {
  if (asset_id.empty()) return fail("An edit asset id cannot be empty");
  // Photo, fingerprint and session go along with the id, so the lookup is made for this owner. A
  // failed lookup and an empty path give the same message.
  auto path = catalog::resolve_edit_asset_for_edit(*owner.catalog, asset_id, owner.photo_id, owner.source_fingerprint,
                                                   owner.session_id);
  if (!path || path->empty()) return fail("Edit asset " + asset_id + " could not be resolved");
  return std::filesystem::path(*path);
}

Outcome<void> apply_removal_operations_to_tangent_view(RgbaImage& view_image, double yaw, double pitch, double fov,
                                                       std::span<const models::PhotoSpatialOperation> operations,
                                                       const CatalogAssetOwner& owner, const CancelProbe& cancelled) {
  if (view_image.width == 0 || view_image.height == 0) return fail("Cannot compose an empty panorama");
  auto checked = validate_tangent_view(yaw, pitch, fov);
  if (!checked) return quick_remove_failure(checked.error());
  const double t = std::tan(checked->fov * std::numbers::pi / 180.0 / 2.0);
  // TangentView counts pitch as positive upwards, and the placement basis is given the opposite
  // sign. One t serves both axes because the field of view spans a square.
  auto view = LUMIVORA_TRY(pc::tangent_placement_basis(checked->yaw, -checked->pitch, t, t, 0));
  const pc::AssetResolver resolve = [&owner](const std::string& id) {
    return resolve_edit_asset_through_catalog(id, owner);
  };
  for (const models::PhotoSpatialOperation& operation : operations) {
    if (cancelled()) return cancelled_removal();
    auto removal = LUMIVORA_TRY(pc::prepare_removal(operation, resolve));
    if (auto painted = paint_onto_view(view_image, view, removal, cancelled); !painted) return painted;
  }
  // Rows are polled only every 16, so a cancel during the last ones is caught here. With no
  // operations this is the only poll.
  if (cancelled()) return cancelled_removal();
  return {};
}

}  // namespace lumivora::local_inpaint
