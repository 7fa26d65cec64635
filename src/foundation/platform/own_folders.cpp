/*
 * Finds the program's existing folders once and answers whether a path or a stat result belongs to
 * them. It keeps two forms: device and inode pairs, which compare cheaply while walking, and
 * link-free paths, which also answer for things lying deeper. A folder created after current() ran
 * is not known to that object.
 */
#include "platform/own_folders.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "platform/known_folders.h"

namespace lumivora::platform {
namespace {

std::string resolved_path(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

OwnFolders OwnFolders::current() {
  OwnFolders own;
  auto folders = known_folders();
  if (!folders) return own;
  for (const std::string* folder : {&folders->app_data, &folders->local_app_data, &folders->app_cache}) {
    struct stat st {};
    // stat follows links, so the identity is that of the folder a link leads to.
    if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
    // Two of the three known folders can be the same path; the second one is skipped here.
    if (std::ranges::find(own.identities_, identity) != own.identities_.end()) continue;
    own.identities_.push_back(identity);
    if (auto resolved = resolved_path(*folder); !resolved.empty()) own.resolved_.push_back(std::move(resolved));
  }
  return own;
}

bool OwnFolders::is_own(const struct stat& folder) const {
  // Expects a status that followed links; the one lstat gives for a link describes the link itself
  // and would not match.
  return std::ranges::find(identities_, std::pair<dev_t, ino_t>{folder.st_dev, folder.st_ino}) != identities_.end();
}

bool OwnFolders::holds(const std::string& path) const {
  if (resolved_.empty()) return false;
  const std::string resolved = resolved_path(path);
  if (resolved.empty()) return false;
  return std::ranges::any_of(resolved_, [&](const std::string& own) {
    // The texts differ when the second half runs, so a matching prefix means resolved is longer
    // and the index is in range. The slash keeps "/x/app2" out of "/x/app".
    return resolved == own || (resolved.starts_with(own) && resolved[own.size()] == '/');
  });
}

}  // namespace lumivora::platform
