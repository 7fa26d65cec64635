/*
 * Works out the application's folder paths from the environment, falling back to the home folder,
 * and appends the application identifier. Nothing here creates the folders or checks that they
 * exist.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include "platform/try.h"

namespace lumivora::platform {

using models::fail;

namespace {

Outcome<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
  // The user database serves when HOME is unset or relative. The text is copied because getpwuid
  // returns storage that later calls may overwrite.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
    return std::string(entry->pw_dir);
  return fail("The home folder could not be found");
}

// An XDG variable counts only when it holds an absolute path.
Outcome<std::string> base_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::string(value);
  // The home folder is looked up only when the variable is unusable, so a missing home does no
  // harm if both variables are set.
  auto home = LUMIVORA_TRY(home_folder());
  return home + "/" + fallback;
}

}  // namespace

Outcome<KnownFolders> known_folders() {
  auto data = LUMIVORA_TRY(base_folder("XDG_DATA_HOME", ".local/share"));
  auto cache = LUMIVORA_TRY(base_folder("XDG_CACHE_HOME", ".cache"));
  const std::string id = kApplicationIdentifier;
  // Local data and cache are the same path, which code that walks the three has to expect.
  return KnownFolders{data + "/" + id, cache + "/" + id, cache + "/" + id};
}

}  // namespace lumivora::platform
