/*
 * Records and removes id-to-path entries in the shared grants table, making each change inside the
 * table's with() call.
 */
#include "app_state/access_grants.h"

#include <sys/stat.h>

namespace lumivora::app_state {

std::expected<void, std::string> register_root_folder_path(NativeState& state, const std::string& root_id,
                                                           const std::string& folder) {
  // Erasing before the check means a folder that has vanished leaves the root without an entry,
  // not with its former path.
  unregister_source_path(state, root_id);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(std::string(kLibraryFolderUnavailable));
  auto recorded = state.access_grants.with([&](auto& grants) { grants[root_id] = std::filesystem::path(folder); });
  if (!recorded) return std::unexpected(recorded.error());
  return {};
}

void unregister_source_path(NativeState& state, const std::string& id) {
  (void)state.access_grants.with([&](auto& grants) { grants.erase(id); });
}

}  // namespace lumivora::app_state
