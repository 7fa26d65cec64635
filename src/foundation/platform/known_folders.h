#pragma once
#include <expected>
#include <string>
#include "models/failure.h"

namespace lumivora::platform {

// The application's folders under the XDG base directories, named by the
// application identifier: data ($XDG_DATA_HOME, else ~/.local/share) holds the
// catalog and edit assets; local data and cache ($XDG_CACHE_HOME, else
// ~/.cache) hold derivatives, tours and the update cache.
struct KnownFolders {
  std::string app_data;
  std::string local_app_data;
  std::string app_cache;
};

inline constexpr const char* kApplicationIdentifier = "app.lumivora.desktop";

Outcome<KnownFolders> known_folders();

}  // namespace lumivora::platform
