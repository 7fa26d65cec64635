#include "catalog/settings_store.h"

#include "catalog/stored_json.h"

namespace lumivora::catalog {
namespace {

constexpr const char* kSelectSettings = "SELECT value_json FROM settings WHERE key = 'app'";

void append_string(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char* kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

Result<std::optional<std::string>> stored_settings_text(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) {
    return conn.query_optional<std::string>(kSelectSettings, {}, [](const Row& r) { return r.text(0); });
  });
}

}  // namespace

std::string serialize_app_settings(const AppSettings& s) {
  std::string out = "{\"theme\":";
  append_string(out, s.theme);
  out += ",\"cacheLimitBytes\":" + std::to_string(s.cache_limit_bytes);
  out += ",\"checkForUpdatesAutomatically\":";
  out += s.check_for_updates_automatically ? "true" : "false";
  out += ",\"skippedVersion\":";
  if (s.skipped_version)
    append_string(out, *s.skipped_version);
  else
    out += "null";
  return out + "}";
}

Result<AppSettings> read_app_settings_text(const std::string& text) {
  auto doc = stored_json::parse(text);
  if (!doc || !doc->object()) return std::unexpected(std::string("The stored settings are not a JSON object"));
  AppSettings s;
  auto theme = stored_json::string_member(*doc, "theme");
  auto* limit = doc->find("cacheLimitBytes");
  auto* updates = doc->find("checkForUpdatesAutomatically");
  if (!theme) return std::unexpected(std::string("missing field `theme`"));
  if (!limit || !limit->number() || !limit->number()->integer || limit->number()->negative)
    return std::unexpected(std::string("missing field `cacheLimitBytes`"));
  if (!updates || !updates->boolean()) return std::unexpected(std::string("missing field `checkForUpdatesAutomatically`"));
  s.theme = *theme;
  s.cache_limit_bytes = limit->number()->magnitude;
  s.check_for_updates_automatically = *updates->boolean();
  if (auto* skipped = doc->find("skippedVersion"); skipped && !skipped->is_null()) {
    if (!skipped->string()) return std::unexpected(std::string("invalid type for `skippedVersion`"));
    s.skipped_version = *skipped->string();
  }
  return s;
}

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
