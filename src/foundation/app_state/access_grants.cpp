/*
 * Keeps the access_grants table in step with paths that were found on disk. Every registration
 * goes through register_source_path, which checks the path and then stores it under the table's
 * lock; the root and standalone-file variants drop the key's old entry beforehand. The check
 * describes the moment of registering only, so a path may vanish later while its entry stays.
 */
#include "app_state/access_grants.h"

#include <sys/stat.h>
#include "platform/try.h"

namespace lumivora::app_state {

using models::fail;

Outcome<void> check_source_path_available(const std::string& path, SourceKind kind) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as a folder. Any failure, a
  // denied permission included, is treated as a missing path.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (kind == SourceKind::folder) {
    if (!exists || !S_ISDIR(st.st_mode)) return fail(kLibraryFolderUnavailable);
  } else if (!exists || S_ISDIR(st.st_mode)) {
    return fail(kSelectedPhotoUnavailable);
  }
  return {};
}

Outcome<void> register_source_path(NativeState& state, const std::string& key, const std::string& path,
                                   SourceKind kind) {
  // The failure is passed on as it is, and the table keeps whatever the key held before.
  if (auto available = check_source_path_available(path, kind); !available) return available;
  return state.access_grants.with([&](auto& grants) { grants.insert_or_assign(key, std::filesystem::path(path)); });
}

Outcome<std::string> register_source_path_at_startup(NativeState& state, const std::string& key,
                                                     const std::string& path, SourceKind kind) {
  LUMIVORA_TRY(register_source_path(state, key, path, kind));
  return path;
}

Outcome<void> register_root_folder_path(NativeState& state, const std::string& root_id, const std::string& folder) {
  unregister_source_path(state, root_id);
  return register_source_path(state, root_id, folder, SourceKind::folder);
}

Outcome<void> register_standalone_file_path(NativeState& state, const std::string& key, const std::string& path) {
  unregister_source_path(state, key);
  return register_source_path(state, key, path, SourceKind::file);
}

void unregister_source_path(NativeState& state, const std::string& id) {
  (void)state.access_grants.with([&](auto& grants) { grants.erase(id); });
}

void clear_source_paths(NativeState& state) {
  (void)state.access_grants.with([](auto& grants) { grants.clear(); });
}

}  // namespace lumivora::app_state
