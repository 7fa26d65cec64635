#pragma once
// The source-path registry: which folder or file the user granted the
// program for a root, a photo opened by path or an open video.
#include <expected>
#include <string>

#include "app_state/native_state.h"

namespace lumivora::app_state {

inline constexpr std::string_view kLibraryFolderUnavailable = "The library folder is unavailable";

// Forgets the root's entry, then records the folder when it is an existing
// directory.
std::expected<void, std::string> register_root_folder_path(NativeState& state, const std::string& root_id,
                                                           const std::string& folder);
void unregister_source_path(NativeState& state, const std::string& id);

}  // namespace lumivora::app_state
