/*
 * Parses photo metadata JSON in two ways: one keeps the parser's error, the other drops it and
 * answers with an empty record.
 */
#include "model_helpers/photo_metadata_reader.h"

namespace lumivora::model_helpers {

json::Result<models::PhotoMetadata> read_photo_metadata(std::string_view text) {
  return json::read_json_text<models::PhotoMetadata>(text);
}

models::PhotoMetadata photo_metadata_from_column(std::optional<std::string_view> text) {
  if (!text) return {};
  auto metadata = read_photo_metadata(*text);
  return metadata ? std::move(*metadata) : models::PhotoMetadata{};
}

}  // namespace lumivora::model_helpers
