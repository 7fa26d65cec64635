/*
 * Parses spatial operations from JSON, singly or as a list, handing back the parser's result or
 * error unchanged.
 */
#include "model_helpers/spatial_operation_reader.h"

namespace lumivora::model_helpers {

json::Result<models::PhotoSpatialOperation> read_spatial_operation(std::string_view text) {
  return json::read_json_text<models::PhotoSpatialOperation>(text);
}

json::Result<std::vector<models::PhotoSpatialOperation>> read_spatial_operations(std::string_view text) {
  return json::read_json_text<std::vector<models::PhotoSpatialOperation>>(text);
}

}  // namespace lumivora::model_helpers
