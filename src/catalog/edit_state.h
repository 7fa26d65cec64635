#pragma once
// The saved, active edit of a photo and the edit-asset store.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "models/edit_document.h"
#include "models/markup.h"
#include "models/spatial_operations.h"

namespace lumivora::catalog {

using EditAdjustments = models::PhotoEditAdjustments;
using SectionIntensities = models::PhotoEditSectionIntensities;

struct PhotoEditRecord {
  std::string photo_id;
  std::string source_fingerprint;
  std::uint32_t recipe_version = 0;
  std::string engine_version;
  std::string auto_baseline_json;
  EditAdjustments adjustments;
  SectionIntensities section_intensities;
  std::uint32_t composition_version = 0;
  // A stored text that does not read gives the empty document or list.
  models::PhotoMarkupDocument markups;
  std::vector<models::PhotoSpatialOperation> spatial_operations;
  bool auto_applied = false;
  std::uint64_t revision = 0;
  std::string updated_at;
  friend bool operator==(const PhotoEditRecord&, const PhotoEditRecord&) = default;
};

// An edit asset as the catalog keeps it: the record the front end receives
// and the catalog's own fields, never sent.
struct PhotoEditAsset : models::PhotoEditAsset {
  std::string photo_id;
  std::string source_fingerprint;
  std::optional<std::string> session_id;
  std::string relative_key;
  bool committed = false;
  friend bool operator==(const PhotoEditAsset&, const PhotoEditAsset&) = default;
  // The fields the front end receives.
  models::PhotoEditAsset public_asset() const { return *this; }
};

Result<std::optional<PhotoEditRecord>> load_active_photo_edit(const Catalog& catalog, const std::string& photo_id);
Result<std::uint64_t> get_photo_edit_revision(const Catalog& catalog, const std::string& photo_id,
                                              const std::string& fingerprint);
Result<std::vector<PhotoEditAsset>> list_photo_edit_assets(const Catalog& catalog, const std::string& photo_id,
                                                           const std::string& fingerprint,
                                                           const std::optional<std::string>& session_id);
Result<PhotoEditAsset> get_photo_edit_asset(const Catalog& catalog, const std::string& asset_id);
Result<std::string> resolve_edit_asset_file(const Catalog& catalog, const std::string& asset_id);
Result<std::string> resolve_edit_asset_for_edit(const Catalog& catalog, const std::string& asset_id,
                                                const std::string& photo_id, const std::string& fingerprint,
                                                const std::optional<std::string>& session_id);
Status insert_photo_edit_asset(const Catalog& catalog, const PhotoEditAsset& asset);
Status discard_session_edit_assets(const Catalog& catalog, const std::string& session_id);
Result<std::vector<std::string>> discard_staged_edit_assets(const Catalog& catalog, const std::string& session_id,
                                                            const std::vector<std::string>& asset_ids);

Result<PhotoEditAsset> read_edit_asset_row(const Row& row);
// Stored-text readers of the edit recipe parts; nullopt when the text does not read.
std::optional<EditAdjustments> read_stored_adjustments(const std::string& text);
std::optional<SectionIntensities> read_stored_section_intensities(const std::string& text);

}  // namespace lumivora::catalog
