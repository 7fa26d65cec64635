#pragma once
// Replaying recorded removals: each operation's patch is drawn through its
// mask at its tangent placement, in list order, onto pixels the caller owns.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "models/failure.h"
#include "models/spatial_operations.h"
#include "photo_composition/images.h"
#include "photo_composition/sphere_geometry.h"

namespace lumivora::photo_composition {

// Edit asset id -> the asset's file, prepared by the render that composes.
using EditAssetPaths = std::unordered_map<std::string, std::filesystem::path>;
// Any way of finding an asset's file: the prepared map, or the catalog.
using AssetResolver = std::function<Outcome<std::filesystem::path>(const std::string& asset_id)>;

inline constexpr double kMaximumRemovalFov = 90;

// "An edit asset id cannot be empty"; an unknown id or an empty path gives
// "Edit asset <id> could not be resolved".
Outcome<std::filesystem::path> resolve_mapped_edit_asset(const std::string& asset_id, const EditAssetPaths& paths);
AssetResolver mapped_asset_resolver(const EditAssetPaths& paths);

// One operation ready to paint: its decoded patch and mask, checked against
// each other and against the placement, and the placement's basis.
struct PreparedRemoval {
  RgbaImage patch;
  GreyImage mask;
  TangentBasis basis;
};
Outcome<PreparedRemoval> prepare_removal(const models::PhotoSpatialOperation& operation, const AssetResolver& resolve);

// Paints the operations onto an equirectangular image in order; the first
// failure stops the replay and what was painted before it stays.
Outcome<void> apply_removal_operations(RgbaPixels image, std::span<const models::PhotoSpatialOperation> operations,
                                       const EditAssetPaths& paths);

}  // namespace lumivora::photo_composition
