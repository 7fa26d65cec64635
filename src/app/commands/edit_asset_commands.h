#pragma once
// Edit assets the editor adds to a session: a picture the front end drew
// (text and icon markups) and an image file the user picks for an image markup.
#include <string>

#include "commands/command_frame.h"
#include "models/spatial_operations.h"
#include "shell/dialogs.h"

namespace lumivora::commands {

inline constexpr std::uint64_t kMaxMarkupImageFileBytes = 134'217'728;  // 128 MiB
inline constexpr std::uint32_t kMarkupImageEdge = 4096;

// The saved PhotoEditAsset.
Answer<models::PhotoEditAsset> photo_edit_save_generated_asset(const StatePtr& state, const std::string& session_id,
                                                               const models::PhotoEditGeneratedAssetInput& input);
// The saved PhotoEditAsset (kind "markup"), or null when the picker is cancelled.
Answer<std::optional<models::PhotoEditAsset>> photo_edit_import_markup_image(const app_state::TaskHost& host,
                                                                             shell::Dialogs& dialogs,
                                                                             const StatePtr& state,
                                                                             const std::string& session_id);

// The picked file's stem + ".png", "Markup image.png" without a usable stem.
std::string markup_image_file_name(const std::string& path);

}  // namespace lumivora::commands
