#include "model_helpers/settings_reader.h"

namespace lumivora::model_helpers {

json::Result<models::AppSettings> read_app_settings(std::string_view text) {
  return json::read_json_text<models::AppSettings>(text);
}

json::Result<models::ProjectionInfo> read_projection_info(std::string_view text) {
  return json::read_json_text<models::ProjectionInfo>(text);
}

json::Result<models::PhotoPixelSize> read_photo_pixel_size(std::string_view text) {
  return json::read_json_text<models::PhotoPixelSize>(text);
}

models::AppSettings default_app_settings() {
  models::AppSettings settings;
  settings.theme = "system";
  settings.cache_limit_bytes = 2147483648ULL;
  settings.check_for_updates_automatically = true;
  settings.skipped_version.reset();
  return settings;
}

StoredAppSettings app_settings_from_row(std::optional<std::string_view> value_json, const DiagnosticSink& sink) {
  // A missing row is an ordinary state: unreadable stays false and nothing reaches the sink.
  StoredAppSettings stored{default_app_settings(), false, {}};
  if (!value_json) return stored;
  const StoredColumn<models::AppSettings> column =
      read_stored_column<models::AppSettings>("settings.app", *value_json, default_app_settings(), sink);
  // The column's stored_text is not carried over, so the caller learns why the read failed but
  // does not get the original text back.
  stored.settings = column.value;
  stored.unreadable = column.unreadable;
  stored.error = column.error;
  return stored;
}

models::ProjectionInfo fallback_projection() {
  models::ProjectionInfo projection;
  projection.type = "flat";
  projection.horizontal_fov = 1;
  return projection;
}

models::ProjectionInfo projection_from_column(std::string_view text) {
  auto projection = read_projection_info(text);
  return projection ? std::move(*projection) : fallback_projection();
}

}  // namespace lumivora::model_helpers
