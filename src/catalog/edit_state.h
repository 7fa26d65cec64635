#pragma once
// The saved, active edit of a photo and the edit-asset store.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "json/record.h"

namespace lumivora::catalog {

// The twelve tone adjustments, in the order the engine takes them.
struct EditAdjustments {
  double brilliance = 0, exposure = 0, highlights = 0, shadows = 0, brightness = 0, contrast = 0;
  double black_point = 0, saturation = 0, vibrance = 0, warmth = 0, tint = 0, definition = 0;
  std::array<double, 12> values() const {
    return {brilliance, exposure, highlights, shadows, brightness, contrast,
            black_point, saturation, vibrance, warmth, tint, definition};
  }
  friend bool operator==(const EditAdjustments&, const EditAdjustments&) = default;
  static constexpr auto json_record() {
    using A = EditAdjustments;
    return json::record<A>("PhotoEditAdjustments", json::field("brilliance", &A::brilliance),
                           json::field("exposure", &A::exposure), json::field("highlights", &A::highlights),
                           json::field("shadows", &A::shadows), json::field("brightness", &A::brightness),
                           json::field("contrast", &A::contrast), json::field("blackPoint", &A::black_point),
                           json::field("saturation", &A::saturation), json::field("vibrance", &A::vibrance),
                           json::field("warmth", &A::warmth), json::field("tint", &A::tint),
                           json::field("definition", &A::definition));
  }
};

struct SectionIntensities {
  double light = 0;
  double color = 0;
  friend bool operator==(const SectionIntensities&, const SectionIntensities&) = default;
  static constexpr auto json_record() {
    return json::record<SectionIntensities>("PhotoEditSectionIntensities",
                                            json::field("light", &SectionIntensities::light),
                                            json::field("color", &SectionIntensities::color));
  }
};

inline constexpr const char* kEmptyMarkupsJson = R"({"version":1,"items":[]})";
inline constexpr const char* kEmptySpatialOperationsJson = "[]";

struct PhotoEditRecord {
  std::string photo_id;
  std::string source_fingerprint;
  std::uint32_t recipe_version = 0;
  std::string engine_version;
  std::string auto_baseline_json;
  EditAdjustments adjustments;
  SectionIntensities section_intensities;
  std::uint32_t composition_version = 0;
  // The markup document and the removal operations as their stored texts;
  // a text that does not read holds the empty document or list instead.
  std::string markups_json = kEmptyMarkupsJson;
  std::string spatial_operations_json = kEmptySpatialOperationsJson;
  bool auto_applied = false;
  std::uint64_t revision = 0;
  std::string updated_at;
  friend bool operator==(const PhotoEditRecord&, const PhotoEditRecord&) = default;
};

struct PhotoEditAsset {
  std::string id;
  std::string kind;
  std::string file_name;
  std::string url;
  std::string content_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t file_size_bytes = 0;
  std::string checksum;
  std::string created_at;
  // Catalog fields, never sent to the front end.
  std::string photo_id;
  std::string source_fingerprint;
  std::optional<std::string> session_id;
  std::string relative_key;
  bool committed = false;
  friend bool operator==(const PhotoEditAsset&, const PhotoEditAsset&) = default;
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
