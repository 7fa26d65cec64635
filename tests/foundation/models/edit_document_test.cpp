#include <gtest/gtest.h>

#include <cmath>

#include "models/edit_document.h"
#include "read_helpers.h"

namespace lumivora::models::edit_document_cases {
namespace {

using testing::command_error;
using testing::from_command;

constexpr const char* twelve = "[1,2,3,4,5,6,7,8,9,10,11,12]";

TEST(EditDocument, MinimalDocumentTakesDefaultsAndWritesEveryKey) {
  auto doc = from_command<PhotoEditDocument>(R"({"tone": {"adjustments": {"brilliance": 0, "exposure": 0.5,
      "highlights": 0, "shadows": 0, "brightness": 0, "contrast": 40, "blackPoint": 0, "saturation": 0,
      "vibrance": 0, "warmth": 0, "tint": 0, "definition": 0, "extra": 1}}})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->version, 1u);
  EXPECT_EQ(doc->markups, PhotoMarkupDocument{});
  EXPECT_TRUE(doc->spatial_operations.empty());
  EXPECT_FALSE(doc->tone.auto_applied);
  EXPECT_EQ(json::write_json(*doc),
            R"({"version":1,"tone":{"adjustments":{"brilliance":0.0,"exposure":0.5,"highlights":0.0,)"
            R"("shadows":0.0,"brightness":0.0,"contrast":40.0,"blackPoint":0.0,"saturation":0.0,"vibrance":0.0,)"
            R"("warmth":0.0,"tint":0.0,"definition":0.0},"sectionIntensities":{"light":0.0,"color":0.0},)"
            R"("autoApplied":false},"markups":{"version":1,"items":[]},"spatialOperations":[]})");
}

TEST(EditDocument, ReaderMessages) {
  const testing::MessageCase drafts[] = {
      {"{}", "missing field `adjustments`"},
      {R"({"adjustments": {"brilliance": 0}})", "missing field `exposure`"},
      {R"({"adjustments": [1,2,3,4,5,6,7,8,9,10,11,12], "autoApplied": null})",
       "invalid type: null, expected a boolean"},
      {R"({"adjustments": [1,2,3,4,5,6,7,8,9,10,11,12], "sectionIntensities": null})",
       "invalid type: null, expected struct PhotoEditSectionIntensities"},
      {R"({"adjustments": "flat", "autoApplied": 1})",
       "invalid type: string \"flat\", expected struct PhotoEditAdjustments"},
      {R"({"adjustments": [1,2,3,4,5,6,7,8,9,10,11]})",
       "invalid length 11, expected struct PhotoEditAdjustments with 12 elements"},
      {R"({"adjustments": [1,2,3,4,5,6,7,8,9,10,11,12,13]})", "invalid length 13, expected fewer elements in array"},
      {R"({"adjustments": [1,2,3,4,5,6,7,8,9,10,11,null]})", "invalid type: null, expected f64"},
      {R"({"adjustments": [1,2,3,4,5,6,7,8,9,10,11,12], "sectionIntensities": [1]})",
       "invalid length 1, expected struct PhotoEditSectionIntensities with 2 elements"},
      {"[]", "invalid length 0, expected struct PhotoEditDraft with 3 elements"},
      {"[[1,2,3,4,5,6,7,8,9,10,11,12]]", ""},
  };
  for (const auto& c : drafts) EXPECT_EQ(command_error<PhotoEditDraft>(c.text), c.message) << c.text;
  const testing::MessageCase docs[] = {
      {"[]", "invalid length 1, expected struct PhotoEditDocument with 4 elements"},
      {"[1]", "invalid length 1, expected struct PhotoEditDocument with 4 elements"},
      {"[7, [[1,2,3,4,5,6,7,8,9,10,11,12]]]", ""},
      {R"({"version": 1.5, "tone": 1})", "invalid type: integer `1`, expected struct PhotoEditDraft"},
      {R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": "1", "markups": 1, "spatialOperations": 2})",
       "invalid type: integer `1`, expected struct PhotoMarkupDocument"},
      {R"({"spatialOperations": {}, "tone": 3})", "invalid type: map, expected a sequence"},
      {R"({"version": 1})", "missing field `tone`"},
      {"true", "invalid type: boolean `true`, expected struct PhotoEditDocument"},
      {"[1, [[1,2,3,4,5,6,7,8,9,10,11,12]], [], [], 5]", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : docs) EXPECT_EQ(command_error<PhotoEditDocument>(c.text), c.message) << c.text;
}

TEST(EditDocument, ArrayFormsFillDefaults) {
  auto draft = from_command<PhotoEditDraft>(std::string("[") + twelve + "]");
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->adjustments.definition, 12.0);
  EXPECT_EQ(draft->section_intensities, PhotoEditSectionIntensities{});
  EXPECT_EQ(draft->adjustments.values()[6], 7.0);  // blackPoint, engine order
  auto doc = from_command<PhotoEditDocument>(std::string("[7, [") + twelve + ", [5, -5], true], [2, []]]");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->version, 7u);
  EXPECT_TRUE(doc->tone.auto_applied);
  EXPECT_EQ(doc->tone.section_intensities.color, -5.0);
  EXPECT_EQ(doc->markups.version, 2u);
}

TEST(EditDocument, GenericValueSortsKeysAndNullsNonFinite) {
  PhotoEditDraft draft;
  draft.adjustments.exposure = std::nan("");
  EXPECT_EQ(json::write_json(json::to_json_value(draft)),
            R"({"adjustments":{"blackPoint":0.0,"brightness":0.0,"brilliance":0.0,"contrast":0.0,)"
            R"("definition":0.0,"exposure":null,"highlights":0.0,"saturation":0.0,"shadows":0.0,"tint":0.0,)"
            R"("vibrance":0.0,"warmth":0.0},"autoApplied":false,"sectionIntensities":{"color":0.0,"light":0.0}})");
  EXPECT_NE(json::write_json(draft).find(R"("exposure":null)"), std::string::npos);
  // A written NaN does not read back as a number.
  PhotoEditDocument doc;
  doc.tone = draft;
  EXPECT_EQ(command_error<PhotoEditDocument>(json::write_json(doc)), "invalid type: null, expected f64");
}

TEST(EditDocument, EqualityIsNumeric) {
  PhotoEditDocument a, b;
  a.tone.adjustments.contrast = 0.0;
  b.tone.adjustments.contrast = -0.0;
  EXPECT_EQ(a, b);
  a.tone.adjustments.tint = std::nan("");
  EXPECT_NE(a, a);
  b = PhotoEditDocument{};
  b.version = 2;
  EXPECT_NE(PhotoEditDocument{}, b);
}

}  // namespace
}  // namespace lumivora::models::edit_document_cases
