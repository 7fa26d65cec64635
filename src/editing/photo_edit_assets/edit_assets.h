#pragma once
// Saving the PNG files an edit owns (front-end markup pictures, Quick Remove
// patches and masks, imported markup images) as staged edit assets: the file
// in the catalog's edit-assets folder under a name made from its content, an
// uncommitted catalog row of the session, and the record in the session's
// asset list. Commit, cancel and clean-up belong to the catalog and the session.
#include <span>
#include <string>

#include "app_state/native_state.h"
#include "models/failure.h"
#include "models/spatial_operations.h"
#include "photo_edit/edit_session.h"

namespace lumivora::photo_edit_assets {

// A copy of the open session whose photo still has the session's fingerprint.
Outcome<photo_edit::PhotoEditSession> check_edit_session_for_asset(app_state::NativeState& state,
                                                                   const std::string& session_id);

// The one way an asset is saved. The row is written only once the file is
// whole on disk; a failure after that removes the row and the file again.
Outcome<models::PhotoEditAsset> save_edit_asset(app_state::NativeState& state, const std::string& session_id,
                                                const std::string& kind, const std::string& file_name,
                                                std::span<const std::uint8_t> png);

// The body of photo_edit_save_generated_asset: a PNG data URL of the front
// end, stored as an 8-bit RGBA PNG asset.
Outcome<models::PhotoEditAsset> save_generated_edit_asset(app_state::NativeState& state, const std::string& session_id,
                                                          const models::PhotoEditGeneratedAssetInput& input);

}  // namespace lumivora::photo_edit_assets
