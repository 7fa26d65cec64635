// The checks of edit documents, drafts, interaction states and saved edits:
// one table of faults and the first message each gives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "photo_edit/edit_validation.h"

namespace validation_cases {

namespace {

using namespace lumivora;
using models::PhotoEditDocument;

// Makes a well-formed version 4 UUID from a number padded to twelve digits: 1 ends in
// 000000000001. The buffer holds 36 characters and the terminator. Different numbers give
// different IDs, which the uniqueness cases rely on.
std::string uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A layer that passes validation. The offset of 1000 keeps asset IDs clear of layer IDs even in
// the largest case here: layers run from 0 to 500 and their assets from 1000 to 1500.
models::PhotoMarkupItem text_layer(int n) {
  models::PhotoMarkupItem item;
  item.base.id = uuid(n);
  item.base.asset_id = uuid(1000 + n);
  item.base.placement = {0, 0, 30, 2, 0, 0, 0};
  item.base.opacity = 1;
  item.base.label = "Sign";
  item.content = models::PhotoMarkupText{"Hello", {"#fff", "transparent", 400, "left"}};
  return item;
}

// A removal that passes validation. Its three IDs start at 2000, 3000 and 4000, so with at most
// 101 operations they meet neither one another nor the IDs of the text layers.
models::PhotoSpatialOperation removal(int n) {
  models::PhotoSpatialOperation op;
  op.id = uuid(2000 + n);
  op.kind = "quick-remove";
  op.asset_id = uuid(3000 + n);
  op.mask_asset_id = uuid(4000 + n);
  op.placement = {10, 5, 40, 0, {512, 512}};
  op.engine_version = "opencv-telea-4.14.0-windows-x64-pc1";
  op.projection_version = "tangent-gnomonic-v1";
  op.parent_operation_hash = "root";
  op.model_checksum = "none";
  return op;
}

// Holds one layer and one removal, so a case can spoil element 0 of either list. Everything else
// in it must stay valid, otherwise an unrelated message would come up before the expected one.
PhotoEditDocument valid_document() {
  PhotoEditDocument d;
  d.markups.items = {text_layer(1)};
  d.spatial_operations = {removal(1)};
  return d;
}

struct Case {
  const char* what;
  // Receives a fresh valid document and alters it in place. The lambdas in the table take auto&,
  // which std::function binds to PhotoEditDocument.
  std::function<void(PhotoEditDocument&)> change;
  const char* message;  // nullptr: passes
};

// Validation stops at the first fault and returns its text, so each row brings in one fault and
// compares the whole message. Rows marked as passing sit on or just inside a limit, next to one
// that goes past it.
TEST(EditDocumentValidation, EachFaultGivesItsMessage) {
  const Case cases[] = {
      {"valid", [](auto&) {}, nullptr},
      {"version", [](auto& d) { d.version = 2; }, "This photo uses an unsupported composition recipe version"},
      {"exposure 2 passes", [](auto& d) { d.tone.adjustments.exposure = 2; }, nullptr},
      {"exposure above 2", [](auto& d) { d.tone.adjustments.exposure = 2.0000001; },
       "Exposure must be between \u22122 and 2 EV"},
      {"NaN brilliance", [](auto& d) { d.tone.adjustments.brilliance = NAN; },
       "Brilliance must be between \u2212100 and 100"},
      {"tint", [](auto& d) { d.tone.adjustments.tint = -101; }, "Tint must be between \u2212100 and 100"},
      {"black point", [](auto& d) { d.tone.adjustments.black_point = -0.5; }, "Black Point must be between 0 and 100"},
      {"light", [](auto& d) { d.tone.section_intensities.light = 101; },
       "Light intensity must be between \u2212100 and 100"},
      {"markup version", [](auto& d) { d.markups.version = 0; },
       "The markup recipe is invalid or contains too many layers"},
      {"501 layers",
       [](auto& d) {
         // The layer from valid_document is removed first, so that the loop leaves exactly 501
         // with different IDs. The count is then the fault and not a repeated ID.
         d.markups.items.clear();
         for (int i = 0; i < 501; ++i) d.markups.items.push_back(text_layer(i));
       },
       "The markup recipe is invalid or contains too many layers"},
      {"markup id", [](auto& d) { d.markups.items[0].base.id = "x"; }, "Markup ID must be a UUID"},
      {"markup asset", [](auto& d) { d.markups.items[0].base.asset_id = "x"; }, "Markup asset ID must be a UUID"},
      {"repeated layer", [](auto& d) { d.markups.items.push_back(d.markups.items[0]); },
       "Markup layer IDs must be unique"},
      {"ath -180 passes", [](auto& d) { d.markups.items[0].base.placement.ath = -180; }, nullptr},
      {"ath 180", [](auto& d) { d.markups.items[0].base.placement.ath = 180; },
       "Markup longitude must be between \u2212180\u00b0 and 180\u00b0"},
      {"atv 85 passes", [](auto& d) { d.markups.items[0].base.placement.atv = 85; }, nullptr},
      {"atv", [](auto& d) { d.markups.items[0].base.placement.atv = 85.5; },
       "Markup latitude must be between \u221285\u00b0 and 85\u00b0"},
      {"width 0.09", [](auto& d) { d.markups.items[0].base.placement.angular_width_degrees = 0.09; },
       "Markup size, aspect ratio, or rotation is invalid"},
      {"width 120 passes", [](auto& d) { d.markups.items[0].base.placement.angular_width_degrees = 120; }, nullptr},
      {"rotation x", [](auto& d) { d.markups.items[0].base.placement.rotation_x_degrees = 181; },
       "Markup X rotation must be between \u2212180\u00b0 and 180\u00b0"},
      {"opacity", [](auto& d) { d.markups.items[0].base.opacity = 1.5; }, "Markup opacity must be between 0 and 1"},
      {"blank label", [](auto& d) { d.markups.items[0].base.label = "   "; },
       "Every markup layer needs a concise accessible label"},
      {"no-break space label", [](auto& d) { d.markups.items[0].base.label = "\u00a0"; },
       "Every markup layer needs a concise accessible label"},
      {"ideographic spaces label", [](auto& d) { d.markups.items[0].base.label = "\u3000\u2003\u3000"; },
       "Every markup layer needs a concise accessible label"},
      {"256 label passes", [](auto& d) { d.markups.items[0].base.label = std::string(256, 'a'); }, nullptr},
      {"256 label with its spaces trimmed passes",
       [](auto& d) { d.markups.items[0].base.label = "\u00a0" + std::string(256, 'a') + "\u2003"; }, nullptr},
      {"257 label", [](auto& d) { d.markups.items[0].base.label = std::string(257, 'a'); },
       "Every markup layer needs a concise accessible label"},
      {"five-digit colour",
       [](auto& d) { std::get<models::PhotoMarkupText>(d.markups.items[0].content).style.color = "#12345"; },
       "The text markup style is invalid"},
      {"Transparent",
       [](auto& d) {
         // The keyword is compared by exact case: the same field holds lower-case "transparent" in
         // the valid layer and passes.
         std::get<models::PhotoMarkupText>(d.markups.items[0].content).style.background_color = "Transparent";
       },
       "The text markup style is invalid"},
      {"icon",
       [](auto& d) {
         // Assigning the content switches the layer from text to icon, so the icon rules answer
         // here while the shared base fields stay valid.
         d.markups.items[0].content = models::PhotoMarkupIcon{"heart", "#fff", "#000"};
       },
       "The icon markup style is invalid"},
      {"image",
       [](auto& d) {
         // One side of zero is enough for a refusal, even though the other is a usable 10.
         d.markups.items[0].content = models::PhotoMarkupImage{0, 10};
       },
       "The markup image dimensions are invalid"},
      {"101 removals",
       [](auto& d) {
         // Cleared for the same reason as the layers above: 101 operations with different IDs
         // leave the count as the one fault.
         d.spatial_operations.clear();
         for (int i = 0; i < 101; ++i) d.spatial_operations.push_back(removal(i));
       },
       "The photo contains too many local removal operations"},
      {"removal id", [](auto& d) { d.spatial_operations[0].id = "x"; }, "Removal operation ID must be a UUID"},
      {"patch id", [](auto& d) { d.spatial_operations[0].asset_id = ""; }, "Removal patch asset ID must be a UUID"},
      {"mask id", [](auto& d) { d.spatial_operations[0].mask_asset_id = "x"; }, "Removal mask asset ID must be a UUID"},
      {"repeated removal", [](auto& d) { d.spatial_operations.push_back(d.spatial_operations[0]); },
       "Removal operation IDs must be unique"},
      {"kind", [](auto& d) { d.spatial_operations[0].kind = "erase"; },
       "A local removal operation has an invalid projection"},
      {"fov", [](auto& d) { d.spatial_operations[0].placement.horizontal_fov = 91; },
       "A local removal operation has an invalid projection"},
      {"tab in checksum", [](auto& d) { d.spatial_operations[0].model_checksum = "a\tb"; },
       "A local removal operation has invalid provenance"},
      {"empty checksum", [](auto& d) { d.spatial_operations[0].model_checksum = ""; },
       "A local removal operation has invalid provenance"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so a fault from one case can't leak into the next.
    auto document = valid_document();
    c.change(document);
    auto checked = photo_edit::validate_edit_document(document);
    if (c.message) {
      // The ASSERT guards the next line, because error() may be read only when validation has
      // failed. It also ends the test at the first row wrongly accepted, and c.what names that
      // row.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), c.message) << c.what;
    } else {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    }
  }
}

// Every tone value just past each end of its slider's range, and of a stored
// delta's, with the text it has always been refused with; where several are
// out, the first of that text's order.
TEST(EditDocumentValidation, EachToneValuePastItsRangeGivesItsText) {
  struct Past {
    const char* key;
    // May also be NaN or infinity. Comparisons with NaN are false, so a check that asks only
    // whether a value is below the minimum or above the maximum would let it through; the Tint row
    // guards against that.
    double value;
    const char* message;
  };
  // One row for each slider, going past either the low or the high end. Sliders run from -100 to
  // 100, except exposure at -2 to 2, and black point and definition at 0 to 100.
  const Past drafts[] = {
      {"brilliance", 100.5, "Brilliance must be between \u2212100 and 100"},
      {"exposure", -2.01, "Exposure must be between \u22122 and 2 EV"},
      {"highlights", -100.5, "Highlights must be between \u2212100 and 100"},
      {"shadows", 101, "Shadows must be between \u2212100 and 100"},
      {"brightness", -101, "Brightness must be between \u2212100 and 100"},
      {"contrast", 100.01, "Contrast must be between \u2212100 and 100"},
      {"blackPoint", 100.5, "Black Point must be between 0 and 100"},
      {"saturation", -100.5, "Saturation must be between \u2212100 and 100"},
      {"vibrance", INFINITY, "Vibrance must be between \u2212100 and 100"},
      {"warmth", 101, "Warmth must be between \u2212100 and 100"},
      {"tint", NAN, "Tint must be between \u2212100 and 100"},
      {"definition", -0.01, "Definition must be between 0 and 100"},
  };
  // A delta's range is as wide as the difference between two slider values can be: exposure from
  // -2 to 2 gives 4, brilliance from -100 to 100 gives 200, and a slider from 0 to 100 gives 100
  // either way.
  const Past deltas[] = {
      {"brilliance", -200.5, "Stored manual Brilliance delta must be between \u2212200 and 200"},
      {"exposure", 4.01, "Stored manual Exposure delta must be between \u22124 and 4 EV"},
      {"contrast", 201, "Stored manual Contrast delta must be between \u2212200 and 200"},
      {"blackPoint", -100.5, "Stored manual Black Point delta must be between \u2212100 and 100"},
      {"tint", -201, "Stored manual Tint delta must be between \u2212200 and 200"},
      {"definition", 101, "Stored manual Definition delta must be between \u2212100 and 100"},
  };
  // Ties the table to the list of adjustment keys: a new adjustment without a row here makes the
  // counts differ and the test fail.
  ASSERT_EQ(std::size(drafts), models::adjustment_keys.size());
  for (const auto& [key, value, message] : drafts) {
    models::PhotoEditDraft draft;
    // The setter reports whether it knows the key. A misspelt key stops here instead of leaving
    // the draft at its defaults, where validation would find nothing wrong.
    ASSERT_TRUE(photo_edit::set_adjustment_by_name(draft.adjustments, key, value)) << key;
    const auto checked = photo_edit::validate_adjustments(draft);
    ASSERT_FALSE(checked) << key;
    EXPECT_EQ(checked.error(), message) << key;
  }
  for (const auto& [key, value, message] : deltas) {
    // Deltas go through validate_manual_deltas, which takes bare adjustments where the slider
    // check takes a draft, and they have their own wording.
    models::PhotoEditAdjustments a;
    ASSERT_TRUE(photo_edit::set_adjustment_by_name(a, key, value)) << key;
    const auto checked = photo_edit::validate_manual_deltas(a);
    ASSERT_FALSE(checked) << key;
    EXPECT_EQ(checked.error(), message) << key;
  }

  // Two values are out, definition at 101 and exposure at 3, and exposure is reported although
  // definition was set first. The order belongs to the validator, not to the assignments.
  models::PhotoEditDraft several;
  several.adjustments.definition = 101;
  several.adjustments.exposure = 3;
  EXPECT_EQ(photo_edit::validate_adjustments(several).error(), "Exposure must be between \u22122 and 2 EV");
  // Tint now takes precedence over exposure, though it comes later in the table above. The order
  // of the messages is therefore not the order of the table, and reordering the checks would
  // change what the user reads.
  several.adjustments.tint = 101;
  EXPECT_EQ(photo_edit::validate_adjustments(several).error(), "Tint must be between \u2212100 and 100");
  // As deltas, tint at 101 is within its 200, while exposure at 5 is past 4 and definition at 101
  // is past 100. Exposure again comes before definition.
  several.adjustments.exposure = 5;
  EXPECT_EQ(photo_edit::validate_manual_deltas(several.adjustments).error(),
            "Stored manual Exposure delta must be between \u22124 and 4 EV");

  // Limits are inclusive: values lying exactly on the low or high end must pass, on sliders with a
  // range around zero as well as on those starting at zero.
  models::PhotoEditDraft at_the_ends;
  at_the_ends.adjustments.exposure = -2;
  at_the_ends.adjustments.black_point = 100;
  at_the_ends.adjustments.brilliance = -100;
  at_the_ends.adjustments.definition = 0;
  EXPECT_TRUE(photo_edit::validate_adjustments(at_the_ends));
}

TEST(EditDocumentValidation, StoredDeltasAndInteractionStates) {
  models::PhotoEditAdjustments deltas;
  // The same -0.5 is refused as a Black Point slider value but allowed as a stored delta, whose
  // range reaches down to -100.
  deltas.black_point = -0.5;
  EXPECT_TRUE(photo_edit::validate_manual_deltas(deltas));
  deltas.exposure = -4.5;
  EXPECT_EQ(photo_edit::validate_manual_deltas(deltas).error(),
            "Stored manual Exposure delta must be between \u22124 and 4 EV");

  // The first list holds the names of touched adjustments, and a name may occur there once. The
  // message includes the offending name.
  models::PhotoEditInteractionState twice{{"warmth", "warmth"}, {}, false};
  EXPECT_EQ(photo_edit::validate_interaction_state(twice, true).error(), "Duplicate touched photo adjustment: warmth");
  // Names are checked against the known adjustments, so an unknown one is refused instead of being
  // silently ignored.
  models::PhotoEditInteractionState unknown{{"clarity"}, {}, false};
  EXPECT_EQ(photo_edit::validate_interaction_state(unknown, true).error(), "Unknown touched photo adjustment: clarity");
  // Both lists are empty, so the flag alone decides. The second argument says whether the Auto
  // recipe is foreign: with false the flag is refused, with true the same state passes.
  models::PhotoEditInteractionState only_flag{{}, {}, true};
  EXPECT_EQ(photo_edit::validate_interaction_state(only_flag, false).error(),
            "Migration interaction state is only valid for a foreign Auto recipe");
  EXPECT_TRUE(photo_edit::validate_interaction_state(only_flag, true));

  catalog::PhotoEditRecord saved;
  // Version and engine are both wrong at first, and the version message wins. Once the version is
  // 1, the engine mismatch shows.
  saved.recipe_version = 2;
  saved.engine_version = "another-engine";
  EXPECT_EQ(photo_edit::check_saved_recipe_engine(saved).error(), "This photo uses an unsupported edit recipe version");
  saved.recipe_version = 1;
  EXPECT_EQ(photo_edit::check_saved_recipe_engine(saved).error(),
            "This photo uses a different editing engine; re-analyze Auto on this device");
}

}  // namespace

}  // namespace validation_cases
