#pragma once
// Rendering an edit document into a finished file: the engine decodes and
// tones, the removal replay and markup drawing work on the pixels between
// engine renders, and the destination is replaced once, at the end.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "catalog/catalog.h"
#include "catalog/derivatives.h"
#include "models/edit_document.h"
#include "models/failure.h"
#include "photo_composition/composition.h"
#include "photo_engine/engine.h"

namespace lumivora::photo_edit {

struct PhotoEditSession;

// Asset id -> file of that asset.
using AssetFiles = photo_composition::EditAssetPaths;

struct ToneRecipe {
  std::optional<std::string> auto_recipe;
  models::PhotoEditAdjustments manual;
};

// Whose edit assets a document may use.
struct AssetOwner {
  std::string photo_id;
  std::string fingerprint;
  std::optional<std::string> session_id;
};

struct RenderedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct RenderTarget {
  std::string source;          // also the metadata source
  std::string destination;     // its folder is created when missing
  std::string format;          // "jpeg", "jpg" or "png"
  std::uint32_t max_edge = 0;  // 0: the engine's own 16384
};

Outcome<RenderedSize> render_edited_image(const catalog::Catalog& catalog, const RenderTarget& target,
                                          const ToneRecipe& recipe, const models::PhotoEditDocument& document,
                                          const AssetOwner& owner, bool include_markups);
// The same render with an engine render or PNG file between every step, as
// a source with its own colour profile takes it; render_edited_image gives
// its bytes from one decoded image where the source has none.
Outcome<RenderedSize> render_edited_image_in_files(const catalog::Catalog& catalog, const RenderTarget& target,
                                                   const ToneRecipe& recipe, const models::PhotoEditDocument& document,
                                                   const AssetOwner& owner, bool include_markups);
Outcome<RenderedSize> render_markup_proxy(const std::string& editor_base, const std::string& source,
                                          const std::string& destination,
                                          const std::vector<models::PhotoMarkupItem>& layers, const AssetFiles& assets);
Outcome<AssetFiles> resolve_document_assets(const catalog::Catalog& catalog, const models::PhotoEditDocument& document,
                                            const AssetOwner& owner, bool include_markups);
// May the session's cached editor base stand for this document?
bool spatial_operations_match(const PhotoEditSession& session, const models::PhotoEditDocument& document);
struct CachedEditorBase {
  catalog::DerivativeRecord record;
  std::string path;
};
Outcome<std::optional<CachedEditorBase>> find_cached_editor_base(const catalog::Catalog& catalog,
                                                                 const PhotoEditSession& session,
                                                                 const models::PhotoEditDocument& document);

struct OutputLimits {
  std::uint32_t max_width = 16384;
  std::uint32_t max_height = 16384;
  std::uint32_t texture_width = 16384;
  std::uint32_t texture_height = 16384;
};
OutputLimits edit_output_limits();
// The engine's texture edge held to 2048..16384 (16384 when the probe fails).
std::uint32_t device_texture_edge();
RenderedSize fit_within_bounds(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                               std::uint32_t max_height);
std::string utf8_prefix_16(const std::string& text);

::PhotoEditAdjustments engine_values(const models::PhotoEditAdjustments& adjustments);

}  // namespace lumivora::photo_edit
