#include "platform/known_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace lumivora::platform {

namespace {

std::expected<std::string, std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
    return std::string(entry->pw_dir);
  return std::unexpected(std::string("The home folder could not be found"));
}

// An XDG variable counts only when it holds an absolute path.
std::expected<std::string, std::string> base_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::string(value);
  auto home = home_folder();
  if (!home) return std::unexpected(home.error());
  return *home + "/" + fallback;
}

}  // namespace

std::expected<KnownFolders, std::string> known_folders() {
  auto data = base_folder("XDG_DATA_HOME", ".local/share");
  if (!data) return std::unexpected(data.error());
  auto cache = base_folder("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::unexpected(cache.error());
  const std::string id = kApplicationIdentifier;
  return KnownFolders{*data + "/" + id, *cache + "/" + id, *cache + "/" + id};
}

}  // namespace lumivora::platform
