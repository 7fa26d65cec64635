#pragma once
// The last stage of a Quick Remove run: the spatial base of the document with
// the new removal, a first 2048-pixel preview of it with the session's tone,
// one more check that the run is still wanted, and its publication as the
// session's preview. A run that fails or is cancelled takes its preview back.
//
// Lock order: the session's render mutex, then the session table, then the
// Quick Remove run table. The caller already holds the cache-maintenance
// lock for reading.
#include <expected>
#include <string>
#include <utility>

#include "app_state/native_state.h"
#include "models/edit_document.h"
#include "models/edit_requests.h"
#include "models/failure.h"
#include "photo_edit/auto_recipe.h"

namespace lumivora::photo_edit {

inline constexpr std::uint32_t kQuickRemovePreviewEdge = 2048;

// Renders, checks and publishes the preview of `generation`; everything the
// call wrote is deleted again when it fails.
Outcome<models::PhotoEditPreviewAsset> render_quick_remove_preview(app_state::NativeState& state,
                                                                   const std::string& session_id,
                                                                   const std::string& generation,
                                                                   const models::PhotoEditDocument& document,
                                                                   const models::PhotoEditInteractionState& interaction,
                                                                   const app_state::CancelFlag& cancel);

// The JPEG preview of a spatial base, written beside `preview` and moved into place.
Outcome<std::pair<std::uint32_t, std::uint32_t>> write_quick_remove_preview_file(const std::string& spatial_base,
                                                                                 const std::string& source,
                                                                                 const std::string& preview,
                                                                                 const NativeRenderRecipe& recipe);

// Drops the generation's preview and spatial bases from the session and
// deletes their files; silent about anything that is not there.
void clear_quick_remove_preview(app_state::NativeState& state, const std::string& session_id,
                                const std::string& generation);

}  // namespace lumivora::photo_edit
