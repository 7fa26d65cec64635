#pragma once
// The application settings, kept as one JSON text under the key "app".
#include <optional>
#include <string>

#include "catalog/catalog.h"
#include "models/transfer_settings.h"

namespace lumivora::catalog {

using models::AppSettings;

inline constexpr std::uint64_t kMinCacheLimitBytes = 268435456ULL;
inline constexpr std::uint64_t kMaxCacheLimitBytes = 21474836480ULL;

// The stored settings, or the defaults while none are stored; a stored text
// that does not read fails with the reader's message.
Result<AppSettings> load_app_settings(const Catalog& catalog);
// The base a settings update starts from: like load_app_settings, except that
// a stored text that does not read gives the defaults, so a damaged row can
// always be replaced by the next update instead of blocking every one.
Result<AppSettings> load_app_settings_for_update(const Catalog& catalog);
Result<AppSettings> catalog_save_app_settings(const Catalog& catalog, const AppSettings& settings);

std::string serialize_app_settings(const AppSettings& settings);
Result<AppSettings> read_app_settings_text(const std::string& text);

}  // namespace lumivora::catalog
