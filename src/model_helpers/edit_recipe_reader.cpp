/*
 * Parses the JSON texts of an edit recipe into model values. The single-text readers hand back the
 * parser's result or error unchanged, while read_stored_edit_recipe takes a row's four texts,
 * never fails as a whole, and leaves each failure recorded in its own column.
 */
#include "model_helpers/edit_recipe_reader.h"

#include "model_helpers/spatial_operation_reader.h"

namespace lumivora::model_helpers {

json::Result<models::PhotoEditAdjustments> read_edit_adjustments(std::string_view text) {
  return json::read_json_text<models::PhotoEditAdjustments>(text);
}

json::Result<models::PhotoEditSectionIntensities> read_section_intensities(std::string_view text) {
  return json::read_json_text<models::PhotoEditSectionIntensities>(text);
}

json::Result<models::PhotoMarkupDocument> read_markup_document(std::string_view text) {
  return json::read_json_text<models::PhotoMarkupDocument>(text);
}

json::Result<models::PhotoSpatialPlacement> read_spatial_placement(std::string_view text) {
  return json::read_json_text<models::PhotoSpatialPlacement>(text);
}

// The columns are read independently, so one bad text leaves the other three intact, and a row can
// send up to four lines to the sink.
StoredEditRecipe read_stored_edit_recipe(const EditRecipeTexts& texts, const DiagnosticSink& sink) {
  StoredEditRecipe recipe;
  recipe.adjustments =
      read_stored_column<models::PhotoEditAdjustments>("adjustments_json", texts.adjustments_json, {}, sink);
  recipe.section_intensities = read_stored_column<models::PhotoEditSectionIntensities>(
      "section_intensities_json", texts.section_intensities_json, {}, sink);
  recipe.markups = read_stored_column<models::PhotoMarkupDocument>("markups_json", texts.markups_json, {}, sink);
  recipe.spatial_operations = read_stored_column<std::vector<models::PhotoSpatialOperation>>(
      "spatial_operations_json", texts.spatial_operations_json, {}, sink);
  return recipe;
}

}  // namespace lumivora::model_helpers
