#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model_helpers/stored_json.h"
#include "models/edit_document.h"
#include "models/markup.h"
#include "models/spatial_operations.h"

// The edit recipe kept in photo_edits as separate JSON texts.
namespace lumivora::model_helpers {

json::Result<models::PhotoEditAdjustments> read_edit_adjustments(std::string_view text);
json::Result<models::PhotoEditSectionIntensities> read_section_intensities(std::string_view text);
json::Result<models::PhotoMarkupDocument> read_markup_document(std::string_view text);
json::Result<models::PhotoSpatialPlacement> read_spatial_placement(std::string_view text);

// The four recipe columns of one edit row. A column that does not read holds
// its fallback (twelve zeros; light 0 and color 0; version 1 without items;
// no operations), is marked unreadable, and is reported with one diagnostic
// line naming the column, so that a commit can keep its stored text.
struct StoredEditRecipe {
  StoredColumn<models::PhotoEditAdjustments> adjustments;
  StoredColumn<models::PhotoEditSectionIntensities> section_intensities;
  StoredColumn<models::PhotoMarkupDocument> markups;
  StoredColumn<std::vector<models::PhotoSpatialOperation>> spatial_operations;

  bool any_unreadable() const {
    return adjustments.unreadable || section_intensities.unreadable || markups.unreadable ||
           spatial_operations.unreadable;
  }
};

struct EditRecipeTexts {
  std::string_view adjustments_json;
  std::string_view section_intensities_json;
  std::string_view markups_json;
  std::string_view spatial_operations_json;
};

StoredEditRecipe read_stored_edit_recipe(const EditRecipeTexts& texts,
                                         const DiagnosticSink& sink = write_diagnostic_to_stderr);

}  // namespace lumivora::model_helpers
