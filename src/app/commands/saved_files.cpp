/*
 * Keeps a short in-memory list of files written for the user and uses it to decide which snapshots
 * may be shown in the file manager. A path has to be remembered first, or snapshot_reveal refuses
 * it; app_reveal_file instead takes a photo id and lets the catalog supply the path. Both end in
 * the same opener call.
 */
#include "commands/saved_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "app_state/guarded.h"
#include "catalog/lookups.h"
#include "shell/opener.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

// Newest last, each path once (paths compared by their components).
app_state::Guarded<std::vector<std::filesystem::path>>& saved_files() {
  static app_state::Guarded<std::vector<std::filesystem::path>> list;
  return list;
}

}  // namespace

void remember_saved_file(const std::string& path) {
  const std::filesystem::path saved(path);
  (void)saved_files().with([&](auto& list) {
    // Removing an earlier entry first moves a path that is saved again to the end, so it is not
    // the next to be cut. At 65 entries the trim drops only the oldest.
    std::erase(list, saved);
    list.push_back(saved);
    if (list.size() > kMaxSavedFiles) list.erase(list.begin(), list.end() - kMaxSavedFiles);
  });
}

bool is_saved_file(const std::string& path) {
  const std::filesystem::path wanted(path);
  auto found = saved_files().with([&](auto& list) { return std::ranges::find(list, wanted) != list.end(); });
  // A list that could not be locked counts as not saved, so the reveal is refused.
  return found && *found;
}

Outcome<void> touch_file_modified_now(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::strerror(errno));
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  const int set = ::futimens(fd, times);
  // Kept before the close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (set != 0) return fail(std::strerror(error));
  return {};
}

Outcome<void> reveal_in_file_manager(shell::Opener& opener, const std::string& path) { return opener.reveal(path); }

Outcome<void> snapshot_reveal(shell::Opener& opener, const std::string& path) {
  if (!is_saved_file(path)) return fail("Only a snapshot saved since Lumivora opened can be shown.");
  LUMIVORA_TRY(reveal_in_file_manager(opener, path));
  return {};
}

Outcome<void> app_reveal_file(shell::Opener& opener, const StatePtr& state, const std::string& photo_id) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto file = LUMIVORA_TRY(catalog::resolve_photo_file(*catalog, photo_id));
  LUMIVORA_TRY(reveal_in_file_manager(opener, file));
  return {};
}

}  // namespace lumivora::commands
