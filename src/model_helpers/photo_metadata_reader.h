#pragma once
#include <optional>
#include <string_view>

#include "json/json.h"
#include "models/photo_records.h"

// Capture metadata kept as JSON text in photos.metadata_json.
namespace lumivora::model_helpers {

// The whole text as a PhotoMetadata (types only, no ranges), or the reader's
// positioned message.
json::Result<models::PhotoMetadata> read_photo_metadata(std::string_view text);

// The photo row's view of the column: NULL or a text that does not read gives
// a record with every field absent.
models::PhotoMetadata photo_metadata_from_column(std::optional<std::string_view> text);

}  // namespace lumivora::model_helpers
