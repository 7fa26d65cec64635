/*
 * Builds JSON objects one field at a time with the add functions and checks the written text.
 * Members end up sorted by key whatever the order of adding, and a repeated key replaces the
 * earlier value. Adding reports success as a result that must be checked, since a value that is
 * not an object is refused.
 */
#include "model_helpers/value_tree_fields.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumivora::model_helpers::value_tree_fields_cases {
namespace {

enum class Section { light, color };
// The parameter serves to select the overload for Section; its value is not used. The texts listed
// here are what gets written for the enum.
constexpr auto json_variants(Section) {
  return std::array{json::Variant<Section>{"light", Section::light}, json::Variant<Section>{"color", Section::color}};
}

// Declares light before color, yet the expected texts have color first, because nested records in
// the tree are sorted by key as well.
struct Intensities {
  double light = 0;
  double color = 0;
  static constexpr auto json_record() {
    return json::record<Intensities>("Intensities", json::field("light", &Intensities::light),
                                     json::field("color", &Intensities::color));
  }
};

// Returns the keys in stored order, so the test sees the tree's own ordering apart from the
// writer's.
std::vector<std::string> keys(const json::Value& object) {
  std::vector<std::string> out;
  for (const json::Member& m : object.as_object()) out.push_back(m.key);
  return out;
}

TEST(ValueTreeFields, MembersOrderedByKeyAndReplaced) {
  // A default json::Value takes fields straight away, without being made an object first.
  json::Value draft;
  ASSERT_TRUE(add_record_field(draft, "sectionIntensities", Intensities{0.5, 1}));
  ASSERT_TRUE(add_bool_field(draft, "autoApplied", false));
  ASSERT_TRUE(add_text_field(draft, "adjustments", "first"));
  ASSERT_TRUE(add_text_field(draft, "adjustments", "second"));
  EXPECT_EQ(keys(draft), (std::vector<std::string>{"adjustments", "autoApplied", "sectionIntensities"}));
  EXPECT_EQ(json::write_json(draft),
            R"({"adjustments":"second","autoApplied":false,"sectionIntensities":{"color":1.0,"light":0.5}})");
}

TEST(ValueTreeFields, NumbersVariantsAndLists) {
  json::Value object;
  // NaN and infinity are accepted when added, but JSON has no form for them, so both are written
  // as null.
  ASSERT_TRUE(add_number_field(object, "nan", std::nan("")));
  ASSERT_TRUE(add_number_field(object, "inf", std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(add_number_field(object, "half", 0.5));
  // The largest 32-bit value shows that the number is kept unsigned and not turned into -1.
  ASSERT_TRUE(add_u32_field(object, "width", 4294967295u));
  ASSERT_TRUE(add_variant_field(object, "sectionId", Section::color));
  const Intensities anchors[] = {{1, 2}, {3, 4}};
  ASSERT_TRUE(add_record_list_field<Intensities>(object, "anchors", anchors));
  EXPECT_EQ(json::write_json(object),
            R"({"anchors":[{"color":2.0,"light":1.0},{"color":4.0,"light":3.0}],"half":0.5,"inf":null,)"
            R"("nan":null,"sectionId":"color","width":4294967295})");
}

TEST(ValueTreeFields, SectionModelMembers) {
  json::Value model;
  ASSERT_TRUE(add_section_id_field(model, "sectionId", models::PhotoEditMasterSectionId::light));
  models::PhotoEditSectionAnchor anchor;
  anchor.intensity = 0.5;
  // Placed inside a nested record, to show that NaN becomes null there too and not just for a
  // field added directly.
  anchor.adjustments.exposure = std::nan("");
  // The span views the single local anchor as a list of one without copying it.
  ASSERT_TRUE(add_anchors_field(model, "anchors", std::span(&anchor, 1)));
  const std::string text = json::write_json(model);
  // Just the start and the end of the text are compared, so the adjustments after exposure are not
  // pinned down here.
  EXPECT_TRUE(text.starts_with(R"({"anchors":[{"adjustments":{"blackPoint":0.0,"brightness":0.0,"brilliance":0.0,)"
                               R"("contrast":0.0,"definition":0.0,"exposure":null,)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(},"intensity":0.5}],"sectionId":"light"})")) << text;
}

TEST(ValueTreeFields, RefusesANonObject) {
  // An array has no keys to add to, so the call reports failure.
  json::Value list = json::Value::array();
  EXPECT_FALSE(add_bool_field(list, "a", true));
}

}  // namespace
}  // namespace lumivora::model_helpers::value_tree_fields_cases
