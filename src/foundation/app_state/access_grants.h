#pragma once
// The source-path registry: the folders and files the program checked to
// exist when a root, a photo opened by path or an open video was registered,
// each under a text key. Registering doubles as the availability check.
#include <expected>
#include <string>
#include <string_view>

#include "app_state/native_state.h"
#include "models/failure.h"

namespace lumivora::app_state {

inline constexpr std::string_view kLibraryFolderUnavailable = "The library folder is unavailable";
inline constexpr std::string_view kSelectedPhotoUnavailable = "The selected photo is unavailable";

enum class SourceKind { folder, file };

// Folder: an existing directory. File: an existing file that is not a directory.
Outcome<void> check_source_path_available(const std::string& path, SourceKind kind);

// Checks first (without the lock), then records key -> path, replacing the key's old path.
Outcome<void> register_source_path(NativeState& state, const std::string& key, const std::string& path,
                                   SourceKind kind);
// The same, answering a copy of the registered path.
Outcome<std::string> register_source_path_at_startup(NativeState& state, const std::string& key,
                                                     const std::string& path, SourceKind kind);

// Forget the key's entry first, then register: a failed check leaves no entry.
Outcome<void> register_root_folder_path(NativeState& state, const std::string& root_id, const std::string& folder);
Outcome<void> register_standalone_file_path(NativeState& state, const std::string& key, const std::string& path);

// Never fails: a missing key or a poisoned table is left as it is.
void unregister_source_path(NativeState& state, const std::string& id);
void clear_source_paths(NativeState& state);

}  // namespace lumivora::app_state
