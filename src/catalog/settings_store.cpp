#include "catalog/settings_store.h"

#include "json/json.h"

namespace lumivora::catalog {
namespace {

constexpr const char* kSelectSettings = "SELECT value_json FROM settings WHERE key = 'app'";

Result<std::optional<std::string>> stored_settings_text(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) {
    return conn.query_optional<std::string>(kSelectSettings, {}, [](const Row& r) { return r.text(0); });
  });
}

}  // namespace

std::string serialize_app_settings(const AppSettings& s) { return json::write_json(s); }

Result<AppSettings> read_app_settings_text(const std::string& text) { return json::read_json_text<AppSettings>(text); }

Result<AppSettings> load_app_settings(const Catalog& catalog) {
  auto text = CATALOG_TRY(stored_settings_text(catalog));
  if (!text) return AppSettings{};
  return read_app_settings_text(*text);
}

Result<AppSettings> load_app_settings_for_update(const Catalog& catalog) {
  auto text = CATALOG_TRY(stored_settings_text(catalog));
  if (!text) return AppSettings{};
  return read_app_settings_text(*text).value_or(AppSettings{});
}

Result<AppSettings> catalog_save_app_settings(const Catalog& catalog, const AppSettings& settings) {
  if (settings.theme != "dark" && settings.theme != "light" && settings.theme != "system")
    return std::unexpected(std::string("Theme must be system, light, or dark"));
  if (settings.cache_limit_bytes < kMinCacheLimitBytes || settings.cache_limit_bytes > kMaxCacheLimitBytes)
    return std::unexpected(std::string("Cache limit must be between 256 MB and 20 GB"));
  std::string text = serialize_app_settings(settings);
  CATALOG_TRY_VOID(catalog.with_connection([&](const Connection& conn) -> Status {
    CATALOG_TRY(conn.execute(
        "INSERT INTO settings (key, value_json) VALUES ('app', ?1) ON CONFLICT(key) DO UPDATE SET value_json = "
        "excluded.value_json",
        {text}));
    return {};
  }));
  return settings;
}

}  // namespace lumivora::catalog
