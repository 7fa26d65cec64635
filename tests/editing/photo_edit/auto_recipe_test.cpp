// The Auto recipe's rules, the sums in the public ranges, the section masters
// and the carrying of a foreign engine's refinements.
#include <gtest/gtest.h>

#include "json/json.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_session.h"
#include "photo_engine/auto_recipe.h"

namespace auto_recipe_cases {

namespace {

using namespace lumivora;
using photo_edit::parse_auto_recipe;

// Repeats the same filter in both lists so that they always agree, and a case fails for the part
// it varies. The edge is passed as text because 2048 and 2048.0 have to reach the parser as
// written.
std::string recipe_with(const std::string& parameters, int filters = 1, const std::string& edge = "2048") {
  std::string names, list;
  for (int i = 0; i < filters; ++i) {
    names += std::string(i ? "," : "") + "\"LumivoraWindowsAuto\"";
    list += std::string(i ? "," : "") + "{\"name\":\"LumivoraWindowsAuto\",\"parameters\":" + parameters + "}";
  }
  return "{\"engineVersion\":\"wic-direct2d-auto-v1\",\"analysisMaximumEdge\":" + edge +
         ",\"sampling\":\"cylindrical-equal-area-v1\",\"filterNames\":[" + names + "],\"filters\":[" + list + "]}";
}

TEST(AutoRecipe, RulesInOrder) {
  EXPECT_TRUE(parse_auto_recipe(photo_edit::empty_auto_recipe_json()));
  EXPECT_EQ(photo_edit::empty_auto_recipe_json(),
            "{\"engineVersion\":\"wic-direct2d-auto-v1\",\"analysisMaximumEdge\":2048,\"sampling\":"
            "\"cylindrical-equal-area-v1\",\"filterNames\":[],\"filters\":[]}");
  // A null message means that the recipe has to be accepted. Several cases sit just past a limit:
  // 33 filters, a string of 129 characters, an array of 17 numbers. Arrays nested three deep pass
  // and four deep fail. The blank text of 65537 bytes is reported as too large and not as invalid,
  // so the size is checked before parsing.
  const std::pair<std::string, const char*> cases[] = {
      {recipe_with("{}", 1, "2049"), "The Auto recipe has an invalid analysis size"},
      {recipe_with("{}", 1, "2048.0"), nullptr},
      {recipe_with("{}", 33), "The Auto recipe filter list is inconsistent"},
      {recipe_with("{\"a\":\"" + std::string(129, 'x') + "\"}"), "The Auto recipe contains an invalid parameter value"},
      {recipe_with("{\"a\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}"),
       "The Auto recipe contains an invalid parameter value"},
      {recipe_with("{\"a\":{\"b\":1,\"c\":2,\"d\":3,\"e\":4,\"f\":5}}"),
       "The Auto recipe contains an invalid parameter value"},
      {recipe_with("{\"a\":null}"), "The Auto recipe contains an invalid parameter value"},
      {recipe_with("{\"a\":[[[[1]]]]}"), "The Auto recipe contains an invalid parameter value"},
      {recipe_with("{\"a\":[[[1]]]}"), nullptr},
      {std::string(65537, ' '), "The Auto recipe is too large"},
      {"{", "The Auto recipe is invalid"},
      {"{\"filters\":[]}", "The Auto recipe does not contain a filter list"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_auto_recipe(text);
    // A recipe that is wrongly accepted yields an empty string here, so the comparison fails with
    // a readable message and no error is read from a successful result.
    if (message) EXPECT_EQ(parsed ? std::string() : parsed.error().message(), message) << text.substr(0, 120);
    else EXPECT_TRUE(parsed) << text.substr(0, 120) << ": " << parsed.error();
  }
}

TEST(AutoRecipe, SumsHeldToThePublicRanges) {
  models::PhotoEditAdjustments a, b;
  a.exposure = 1.5;
  b.exposure = 1.0;
  a.black_point = 5;
  b.black_point = -10;
  a.brilliance = 3e-10;
  // The sums are held to the range of each field: exposure 1.5 + 1.0 = 2.5 becomes 2, and black
  // point 5 - 10 = -5 becomes 0. The brilliance of 3e-10 has to come out as exactly 0, so tiny
  // remainders do not count as an edit.
  const auto sum = photo_edit::add_adjustments(a, b);
  EXPECT_EQ(sum.exposure, 2);
  EXPECT_EQ(sum.black_point, 0);
  EXPECT_EQ(sum.brilliance, 0);
}

TEST(SectionMasters, InterpolationAndInference) {
  using models::PhotoEditMasterSectionId;
  const auto quarter = photo_edit::section_master_adjustments(PhotoEditMasterSectionId::light, 25);
  EXPECT_DOUBLE_EQ(quarter.brilliance, 14);
  EXPECT_DOUBLE_EQ(quarter.exposure, 0.09);
  EXPECT_DOUBLE_EQ(quarter.highlights, -10);
  EXPECT_DOUBLE_EQ(quarter.shadows, 12);
  EXPECT_DOUBLE_EQ(quarter.brightness, 5);
  EXPECT_DOUBLE_EQ(quarter.contrast, 4);
  EXPECT_DOUBLE_EQ(quarter.black_point, 2);
  // An intensity above 100 is treated as 100 and not extrapolated.
  EXPECT_EQ(photo_edit::section_master_adjustments(PhotoEditMasterSectionId::light, 150),
            photo_edit::section_master_adjustments(PhotoEditMasterSectionId::light, 100));

  EXPECT_EQ(photo_edit::infer_section_intensities({}), (models::PhotoEditSectionIntensities{0, 0}));
  // Inference runs the interpolation backwards. The light fields come from the master at 50, and
  // the negative saturation and vibrance have to be recognised as the other section at -50, so the
  // two sections are inferred independently of each other.
  auto at_fifty = photo_edit::section_master_adjustments(PhotoEditMasterSectionId::light, 50);
  at_fifty.saturation = -32;
  at_fifty.vibrance = -22;
  EXPECT_EQ(photo_edit::infer_section_intensities(at_fifty), (models::PhotoEditSectionIntensities{50, -50}));
}

// The session holds a draft from another engine next to a recipe that the native analysis can
// supply. The test covers a draft that cannot be carried over and one that can, where fields the
// user touched and fields left alone follow different rules.
TEST(ForeignRecipe, RefinementsCarriedOntoTheNativeAuto) {
  photo_edit::PhotoEditSession session;
  models::PhotoEditDraft foreign;
  foreign.adjustments.exposure = 0.7;
  foreign.adjustments.warmth = 12;
  session.foreign_draft = foreign;
  session.state.auto_applied = true;
  std::vector<std::uint8_t> grey(64 * 32 * 4, 90);
  session.auto_recipe_json = photo_engine::windows_auto_analyze(grey, 64, 32, 2048).value();
  // Auto's own contribution, needed below to separate it from what the user added.
  const auto native = photo_edit::native_auto_adjustments(session.auto_recipe_json).value();

  // This draft does not have Auto applied and no field is marked as touched, so it is refused
  // although the session's state says Auto is applied and its recipe can be read natively.
  models::PhotoEditDraft manual_only;
  EXPECT_EQ(photo_edit::require_native_auto_recipe(session, manual_only, {}).error(),
            "Re-analyze Auto on this device before previewing, exporting, or using Quick Remove with this "
            "foreign-engine recipe");

  models::PhotoEditDraft draft;
  draft.auto_applied = true;
  // The draft holds totals including Auto, while the resolved adjustments hold the part on top of
  // Auto. For exposure, adding the native value back gives 1.25 again. The warmth of 40 is not
  // listed as touched, so it is ignored in favour of the stored 12.
  draft.adjustments.exposure = 1.25;
  draft.adjustments.warmth = 40;
  auto resolved = photo_edit::require_native_auto_recipe(session, draft, {{"exposure"}, {}, true});
  ASSERT_TRUE(resolved) << resolved.error();
  ASSERT_TRUE(resolved->migrated_draft);
  EXPECT_DOUBLE_EQ(resolved->adjustments.exposure, 1.25 - native.exposure);  // touched: draft minus Auto
  EXPECT_DOUBLE_EQ(resolved->adjustments.warmth, 12);                        // untouched: the foreign stored value
}

}  // namespace

}  // namespace auto_recipe_cases
