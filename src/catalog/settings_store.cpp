/*
 * Loads and saves the application settings as one JSON text in a single row of the settings table.
 * Both loads take the row's text from stored_settings_text, parse it with read_app_settings_text
 * and clear a skipped version that would not pass is_skippable_version. They differ in what an
 * unreadable text gives: an error in one, the defaults in the other. Saving checks the values
 * before it touches the database, so a rejected change leaves the stored row as it was.
 */
#include "catalog/settings_store.h"

#include "json/json.h"
#include "models/updater_config.h"

namespace lumivora::catalog {
namespace {

constexpr const char* kSelectSettings = "SELECT value_json FROM settings WHERE key = 'app'";

Result<std::optional<std::string>> stored_settings_text(const Catalog& catalog) {
  return catalog.with_connection([](const Connection& conn) {
    return conn.query_optional<std::string>(kSelectSettings, {}, [](const Row& r) { return r.text(0); });
  });
}

// Long enough for any release this program names; a version is read as the
// update check reads one, in its one canonical spelling.
constexpr std::size_t kMaxSkippedVersionBytes = 64;

// A missing or empty version passes, since it means that nothing is skipped. The size is checked
// first, so an overlong text never reaches the parser.
bool is_skippable_version(const std::optional<std::string>& version) {
  if (!version || version->empty()) return true;
  if (version->size() > kMaxSkippedVersionBytes) return false;
  auto parsed = models::parse_semver(*version);
  // Comparing with text() rejects a spelling that parses but differs from what the parser writes
  // back.
  return parsed && parsed->text() == *version;
}

// A stored skipped version that is no version (an older build kept any text) skips nothing.
AppSettings with_valid_skipped_version(AppSettings settings) {
  if (!is_skippable_version(settings.skipped_version)) settings.skipped_version.reset();
  return settings;
}

}  // namespace

std::string serialize_app_settings(const AppSettings& s) { return json::write_json(s); }

Result<AppSettings> read_app_settings_text(const std::string& text) { return json::read_json_text<AppSettings>(text); }

Result<AppSettings> load_app_settings(const Catalog& catalog) {
  auto text = LUMIVORA_TRY(stored_settings_text(catalog));
  if (!text) return AppSettings{};
  auto settings = read_app_settings_text(*text);
  if (!settings) return settings;
  return with_valid_skipped_version(std::move(*settings));
}

Result<AppSettings> load_app_settings_for_update(const Catalog& catalog) {
  auto text = LUMIVORA_TRY(stored_settings_text(catalog));
  if (!text) return AppSettings{};
  // Only a text that fails to parse becomes the defaults here; a failed query has already returned
  // through LUMIVORA_TRY.
  return with_valid_skipped_version(read_app_settings_text(*text).value_or(AppSettings{}));
}

Result<AppSettings> catalog_save_app_settings(const Catalog& catalog, const AppSettings& settings) {
  if (settings.theme != "dark" && settings.theme != "light" && settings.theme != "system")
    return fail("Theme must be system, light, or dark");
  // Both bounds are allowed values: 268435456 is 256 * 1024 * 1024 and 21474836480 is 20 * 1024 *
  // 1024 * 1024.
  if (settings.cache_limit_bytes < kMinCacheLimitBytes || settings.cache_limit_bytes > kMaxCacheLimitBytes)
    return fail("Cache limit must be between 256 MB and 20 GB");
  if (!is_skippable_version(settings.skipped_version))
    return fail("The skipped version must be a version such as 0.7.0");
  std::string text = serialize_app_settings(settings);
  LUMIVORA_TRY(catalog.with_connection([&](const Connection& conn) -> Status {
    LUMIVORA_TRY(conn.execute(
        "INSERT INTO settings (key, value_json) VALUES ('app', ?1) ON CONFLICT(key) DO UPDATE SET value_json = "
        "excluded.value_json",
        {text}));
    return {};
  }));
  return settings;
}

}  // namespace lumivora::catalog
