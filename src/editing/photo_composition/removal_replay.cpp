/*
 * Replays stored removals by turning each operation into a decoded patch, a mask and a tangent
 * basis, then warping the patch through the mask onto the panorama. Assets are reached through a
 * resolver function, so preparation does not depend on where paths come from. An operation is
 * fully prepared before it paints, so one that is refused leaves the pixels as the operations
 * before it made them.
 */
#include "photo_composition/removal_replay.h"

#include <cmath>
#include <numbers>

#include "models/failure.h"
#include "photo_composition/asset_decoding.h"
#include "photo_composition/tangent_warp.h"
#include "platform/try.h"

namespace lumivora::photo_composition {

using models::fail;
namespace {

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

Outcome<void> check_patch_shape(const models::PhotoSpatialOperation& operation, const RgbaImage& patch,
                                const GreyImage& mask) {
  const std::string& id = operation.id;
  // The mask is compared first, then squareness, then the recorded size; once all three pass, one
  // size describes both pictures.
  if (patch.width != mask.width || patch.height != mask.height)
    return fail("Removal operation " + id + " has a " + size_text(patch.width, patch.height) + " patch but a " +
                size_text(mask.width, mask.height) + " mask");
  if (patch.width != patch.height) return fail("Removal operation " + id + " must use a square tangent patch");
  const models::PhotoPixelSize& expected = operation.placement.output_size;
  if (expected.width != patch.width || expected.height != patch.height)
    return fail("Removal operation " + id + " expected a " + size_text(expected.width, expected.height) +
                " patch but found " + size_text(patch.width, patch.width));
  return {};
}

}  // namespace

Outcome<std::filesystem::path> resolve_mapped_edit_asset(const std::string& asset_id, const EditAssetPaths& paths) {
  if (asset_id.empty()) return fail("An edit asset id cannot be empty");
  const auto found = paths.find(asset_id);
  // An id mapped to an empty path counts as unresolved, the same as an id that is absent.
  if (found == paths.end() || found->second.empty()) return fail("Edit asset " + asset_id + " could not be resolved");
  return found->second;
}

AssetResolver mapped_asset_resolver(const EditAssetPaths& paths) {
  // The map is captured by reference, so it must outlive the resolver.
  return [&paths](const std::string& id) { return resolve_mapped_edit_asset(id, paths); };
}

Outcome<PreparedRemoval> prepare_removal(const models::PhotoSpatialOperation& operation, const AssetResolver& resolve) {
  auto patch_path = LUMIVORA_TRY(resolve(operation.asset_id));
  auto mask_path = LUMIVORA_TRY(resolve(operation.mask_asset_id));
  auto patch = LUMIVORA_TRY(decode_rgba_asset(patch_path, "removal patch"));
  auto mask = LUMIVORA_TRY(decode_removal_mask(mask_path));
  LUMIVORA_TRY(check_patch_shape(operation, patch, mask));
  const models::PhotoSpatialPlacement& placement = operation.placement;
  const double fov = placement.horizontal_fov;
  // The negated comparison and isfinite turn away NaN and infinity before the tangent is taken.
  if (!std::isfinite(fov) || !(fov > 0) || fov > kMaximumRemovalFov)
    return fail("Removal tangent field of view must be greater than zero and no more than 90 degrees");
  // The patch is square, so one half extent serves both directions: 90 degrees gives 1, 60 degrees
  // about 0.577.
  const double t = std::tan(fov * std::numbers::pi / 180.0 * 0.5);
  auto basis = LUMIVORA_TRY(tangent_placement_basis(placement.center_ath, placement.center_atv, t, t, placement.roll));
  return PreparedRemoval{std::move(patch), std::move(mask), basis};
}

Outcome<void> apply_removal_operations(RgbaPixels image, std::span<const models::PhotoSpatialOperation> operations,
                                       const EditAssetPaths& paths) {
  if (image.width == 0 || image.height == 0) return fail("Cannot compose an empty panorama");
  const AssetResolver resolve = mapped_asset_resolver(paths);
  for (const models::PhotoSpatialOperation& operation : operations) {
    // The decoded pictures live for one pass of the loop, so only one operation's patch and mask
    // are held at a time.
    auto removal = LUMIVORA_TRY(prepare_removal(operation, resolve));
    warp_tangent_image_onto_panorama(image, removal.patch, &removal.mask, removal.basis, 1.0);
  }
  return {};
}

}  // namespace lumivora::photo_composition
