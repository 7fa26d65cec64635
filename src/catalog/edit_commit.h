#pragma once
// Saving an edit (commit) and returning a photo to its unedited state (reset),
// both under the optimistic revision check.
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/derivatives.h"
#include "catalog/edit_state.h"

namespace lumivora::catalog {

struct EditCommitInput {
  std::string photo_id;
  std::string fingerprint;
  std::uint64_t expected_revision = 0;
  std::uint32_t recipe_version = 1;
  std::string engine_version;
  std::string auto_baseline_json;
  EditAdjustments adjustments;
  SectionIntensities section_intensities;
  std::uint32_t composition_version = 1;
  models::PhotoMarkupDocument markups;
  std::vector<models::PhotoSpatialOperation> spatial_operations;
  std::optional<std::string> session_id;
  bool auto_applied = false;
  std::optional<DerivativeRecord> display_proxy;
};

Result<PhotoEditRecord> commit_photo_edit(const Catalog& catalog, const EditCommitInput& input);
Status reset_photo_edit(const Catalog& catalog, const std::string& photo_id, const std::string& fingerprint,
                        std::uint64_t expected_revision, const std::string& engine_version,
                        const std::string& auto_baseline_json);

// The asset ids an edit names: every markup item's asset and every removal
// operation's patch and mask, without duplicates.
std::vector<std::string> referenced_asset_ids(const models::PhotoMarkupDocument& markups,
                                              const std::vector<models::PhotoSpatialOperation>& operations);

}  // namespace lumivora::catalog
