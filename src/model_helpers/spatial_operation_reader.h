#pragma once
#include <string_view>
#include <vector>

#include "json/json.h"
#include "models/spatial_operations.h"

// The removal operations of an edit, kept as one JSON array in
// photo_edits.spatial_operations_json. Shape and types only: kinds, ids and
// stamps are judged where the edit document is validated.
namespace lumivora::model_helpers {

json::Result<models::PhotoSpatialOperation> read_spatial_operation(std::string_view text);
// The whole column: one bad element refuses the whole list.
json::Result<std::vector<models::PhotoSpatialOperation>> read_spatial_operations(std::string_view text);

}  // namespace lumivora::model_helpers
