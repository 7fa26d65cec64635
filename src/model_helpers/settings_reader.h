#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "model_helpers/stored_json.h"
#include "models/photo_records.h"
#include "models/spatial_operations.h"
#include "models/transfer_settings.h"

// The application settings (settings row "app"), a photo's projection
// (photos.projection_json) and pixel sizes, read back from stored JSON.
// The readers test types only; the settings are limited when saved.
namespace lumivora::model_helpers {

json::Result<models::AppSettings> read_app_settings(std::string_view text);
json::Result<models::ProjectionInfo> read_projection_info(std::string_view text);
json::Result<models::PhotoPixelSize> read_photo_pixel_size(std::string_view text);

// theme "system", 2 GiB cache, automatic update checks, nothing skipped.
models::AppSettings default_app_settings();

struct StoredAppSettings {
  models::AppSettings settings;
  // The row held a text that does not read: `settings` are the defaults, one
  // diagnostic line was written and `error` keeps the reader's message. The
  // next settings update writes the row over.
  bool unreadable = false;
  std::string error;
};

// The settings as the catalog's row gives them: no row gives the defaults;
// a text that reads gives its settings; a text that does not read gives the
// defaults rather than locking the user out of every settings command.
StoredAppSettings app_settings_from_row(std::optional<std::string_view> value_json,
                                        const DiagnosticSink& sink = write_diagnostic_to_stderr);

// type "flat", horizontal field of view 1, every optional absent.
models::ProjectionInfo fallback_projection();
// The photo row's view of projection_json: a text that does not read gives
// the fallback projection.
models::ProjectionInfo projection_from_column(std::string_view text);

}  // namespace lumivora::model_helpers
