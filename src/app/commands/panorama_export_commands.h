#pragma once
// Saving Insta360 photos as equirectangular JPEG files: one through the save
// dialog, or up to 16 (the exposures of a bracket) into a picked folder.
#include <string>
#include <vector>

#include "commands/command_frame.h"
#include "commands/saved_file_writes.h"
#include "photo_edit/lock_order.h"
#include "shell/dialogs.h"

namespace lumivora::commands {

inline constexpr const char* kDefaultPanoramaStem = "lumivora-360-photo";
inline constexpr const char* kExportIsForInsta360 = "Export is for Insta360 photos.";
inline constexpr const char* kExportCountLimits = "Export from 1 to 16 photos at once.";
inline constexpr std::size_t kMaxPanoramaExports = 16;

// The file the photo is exported from and the name it is offered under. The
// file lives in the derivative cache: it stays only while the caller holds
// the cache read lock, so it is made and copied under one hold.
struct PreparedPanorama {
  std::string path;
  std::string file_name;
};
Outcome<PreparedPanorama> prepare_panorama_export(app_state::NativeState& state, const std::string& photo_id,
                                                  const photo_edit::CacheReadHeld& held);

// The saved path as a JSON string, or null when the dialog is cancelled.
Answer<std::optional<std::string>> photo_export_panorama(shell::Dialogs& dialogs, const app_state::TaskHost& host,
                                                         const StatePtr& state, const std::string& photo_id);
// {"folder", "files"}, or null when the folder picker is cancelled.
Answer<std::optional<SavedPhotoFolder>> photo_export_panoramas(shell::Dialogs& dialogs, const app_state::TaskHost& host,
                                                               const StatePtr& state,
                                                               const std::vector<std::string>& photo_ids);

}  // namespace lumivora::commands
