#pragma once
// The removals a document already holds, painted straight onto the square
// tangent view a new Quick Remove will inpaint, so the new patch continues
// from the already cleaned picture. Assets are found through the catalog and
// admitted only for this photo, its fingerprint and this session.
#include <span>

#include "catalog/catalog.h"
#include "local_inpaint/removal_geometry.h"
#include "local_inpaint/telea_inpaint_checked.h"
#include "models/failure.h"
#include "models/spatial_operations.h"
#include "photo_composition/removal_replay.h"

namespace lumivora::local_inpaint {

struct CatalogAssetOwner {
  const catalog::Catalog* catalog = nullptr;
  std::string photo_id;
  std::string source_fingerprint;
  std::string session_id;
};

inline constexpr const char* kRemovalCancelled = "Object removal was cancelled";

// Any refusal of the catalog becomes "Edit asset <id> could not be resolved".
Outcome<std::filesystem::path> resolve_edit_asset_through_catalog(const std::string& asset_id,
                                                                  const CatalogAssetOwner& owner);

// Asks `cancelled` before each operation, every 16 view rows and at the end.
Outcome<void> apply_removal_operations_to_tangent_view(RgbaImage& view_image, double yaw, double pitch, double fov,
                                                       std::span<const models::PhotoSpatialOperation> operations,
                                                       const CatalogAssetOwner& owner, const CancelProbe& cancelled);

}  // namespace lumivora::local_inpaint
