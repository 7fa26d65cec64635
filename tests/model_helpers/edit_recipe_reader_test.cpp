/*
 * Feeds JSON text to the readers for the parts of an edit recipe and compares the values or the
 * exact error messages, columns included. Records are tried both as objects with named keys and as
 * arrays whose elements follow field order. One test then reads four stored columns together,
 * where a text that fails gives a default value, a mark and a reported line instead of an error.
 * Helper functions build the long inputs, so expected columns can be computed from the text's
 * length.
 */
#include "model_helpers/edit_recipe_reader.h"

#include <gtest/gtest.h>

#include "model_helpers/spatial_operation_reader.h"

namespace lumivora::model_helpers::edit_recipe_reader_cases {
namespace {

// The message a record reader positions at the end of `text` (its closing
// brace or bracket).
std::string at_end(const std::string& message, const std::string& text) {
  // Columns count from 1 on a single line, so the closing character's column equals the text's
  // length: `{"light":0.5}` has 13 characters and its brace is at column 13.
  return message + " at line 1 column " + std::to_string(text.size());
}

// Builds an object that gives 0 to the keys in models::adjustment_keys, minus the skipped ones. An
// empty list therefore yields the complete record.
std::string adjustments_text(std::initializer_list<std::string_view> skipped) {
  std::string text = "{";
  for (std::string_view key : models::adjustment_keys) {
    if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
    // Testing the text built so far, rather than the loop position, keeps the commas right when
    // the first key is skipped.
    if (text.size() > 1) text += ",";
    text += "\"" + std::string(key) + "\":0";
  }
  return text + "}";
}

// Gives `[1,1,1]` for 3; a count of n makes 2n + 1 characters.
std::string number_array(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? ",1" : "1");
  return text + "]";
}

TEST(EditAdjustmentsReader, Table) {
  const auto all = read_edit_adjustments(adjustments_text({}));
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, models::PhotoEditAdjustments{});
  // Twelve bare numbers fill the twelve fields by position, so definition is read without its key.
  EXPECT_EQ(read_edit_adjustments(number_array(12))->definition, 1.0);

  const std::string no_definition = adjustments_text({"definition"});
  // With two fields absent, the error names just one of them, `brilliance`.
  const std::string no_two = adjustments_text({"brilliance", "tint"});
  const std::string eleven = number_array(11);
  // The null is refused when it is reached, before the check for absent fields, so the message is
  // about its type although ten other fields are absent too. Column 31 is the last letter of null,
  // not the closing brace.
  const std::string with_null = R"({"brilliance":0,"exposure":null})";
  struct Case {
    std::string text;
    std::string message;
  };
  // Too few elements are noticed at the closing bracket, too many at the first surplus one. In the
  // array of 13, the twelfth number ends at column 24, a comma follows, and the thirteenth stands
  // at column 26.
  const Case cases[] = {
      {no_definition, at_end("missing field `definition`", no_definition)},
      {no_two, at_end("missing field `brilliance`", no_two)},
      {eleven, at_end("invalid length 11, expected struct PhotoEditAdjustments with 12 elements", eleven)},
      {number_array(13), "trailing characters at line 1 column 26"},
      {with_null, "invalid type: null, expected f64 at line 1 column 31"},
      {"true", "invalid type: boolean `true`, expected struct PhotoEditAdjustments at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    const auto read = read_edit_adjustments(c.text);
    // Must stop the test here, because asking a successful std::expected for its error is
    // undefined behaviour.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

TEST(SectionIntensitiesReader, Table) {
  const auto read = read_section_intensities(R"({"light":0.5,"color":0.25})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (models::PhotoEditSectionIntensities{0.5, 0.25}));
  // Array elements follow the record's order, light then color, and whole numbers are accepted for
  // doubles.
  EXPECT_EQ(*read_section_intensities("[1,2]"), (models::PhotoEditSectionIntensities{1, 2}));
  EXPECT_EQ(read_section_intensities(R"({"light":0.5})").error(), "missing field `color` at line 1 column 13");
  EXPECT_EQ(read_section_intensities("[1]").error(),
            "invalid length 1, expected struct PhotoEditSectionIntensities with 2 elements at line 1 column 3");
}

// Writes a valid icon item and then swaps the kind in the text. The model's content has a fixed
// set of types, so an unknown kind can be produced only by editing the JSON. Passing "icon" leaves
// the item as written.
std::string icon_item(std::string_view kind) {
  models::PhotoMarkupItem item;
  item.base.id = "m1";
  item.base.asset_id = "a1";
  item.content = models::PhotoMarkupIcon{"pin", "#ffffff", "#000000"};
  std::string text = json::write_json(item);
  const std::string tag = R"("kind":"icon")";
  if (auto at = text.find(tag); at != std::string::npos)
    text.replace(at, tag.size(), "\"kind\":\"" + std::string(kind) + "\"");
  return text;
}

TEST(MarkupDocumentReader, Table) {
  // Both fields have defaults, so an empty object and an empty array each read as a default
  // document. This differs from the adjustments, where a short array is an error.
  EXPECT_EQ(*read_markup_document("{}"), models::PhotoMarkupDocument{});
  EXPECT_EQ(*read_markup_document("[]"), models::PhotoMarkupDocument{});
  // Version comes first in the array form, and items falls back to its default.
  EXPECT_EQ(read_markup_document("[2]")->version, 2u);
  EXPECT_EQ(read_markup_document(R"({"version":3,"items":[]})")->version, 3u);
  const auto two = read_markup_document(R"({"items":[)" + icon_item("icon") + "," + icon_item("icon") + "]}");
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->items.size(), 2u);
  EXPECT_EQ(two->items[1].kind(), "icon");

  // Leaving items out is allowed, but an explicit null is not treated as absent.
  EXPECT_EQ(read_markup_document(R"({"items":null})").error(),
            "invalid type: null, expected a sequence at line 1 column 13");
  EXPECT_EQ(read_markup_document(R"({"version":-1})").error(),
            "invalid value: integer `-1`, expected u32 at line 1 column 13");
  // Kinds are matched with case, so `Text` is not `text`. The valid first item does not rescue the
  // document: one bad item fails the whole read. Just the start of the message is compared, which
  // leaves the column open.
  const auto bad_kind = read_markup_document(R"({"items":[)" + icon_item("icon") + "," + icon_item("Text") + "]}");
  ASSERT_FALSE(bad_kind);
  EXPECT_TRUE(bad_kind.error().starts_with("unknown variant `Text`, expected one of `text`, `image`, `icon` at line 1"))
      << bad_kind.error();
}

TEST(SpatialPlacementReader, Table) {
  // The fourth number has no key in the object below and still reads as 0, so that field may be
  // left out.
  const models::PhotoSpatialPlacement expected{10, -5, 60, 0, {1024, 1024}};
  EXPECT_EQ(*read_spatial_placement(
                R"({"centerAth":10,"centerAtv":-5,"horizontalFov":60,"outputSize":{"width":1024,"height":1024}})"),
            expected);
  EXPECT_EQ(*read_spatial_placement("[10,-5,60,0,[1024,1024]]"), expected);
  // Three elements are reported as length 4. The fourth field can be defaulted, so the first one
  // that cannot be filled is the fifth, by which point four are accounted for.
  EXPECT_EQ(read_spatial_placement("[10,-5,60]").error(),
            "invalid length 4, expected struct PhotoSpatialPlacement with 5 elements at line 1 column 10");
  const std::string no_height = R"({"centerAth":1,"centerAtv":2,"horizontalFov":3,"outputSize":{"width":4}})";
  // The inner object lacks the field, so the position is its own closing brace, one character
  // before the end of the text.
  EXPECT_EQ(read_spatial_placement(no_height).error(),
            "missing field `height` at line 1 column " + std::to_string(no_height.size() - 1));
  EXPECT_EQ(read_spatial_placement(R"({"centerAth":null})").error(),
            "invalid type: null, expected f64 at line 1 column 17");
}

TEST(StoredEditRecipe, UnreadableColumnsFallBackMarkedAndReported) {
  // Collects the reported lines, so the test can check both that good columns report nothing and
  // that bad ones do.
  std::vector<std::string> lines;
  const auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  // The operation is produced by the writer, so this also checks that written text can be read
  // back.
  const std::string operations =
      "[" +
      json::write_json(models::PhotoSpatialOperation{"op1", "quick-remove", "p", "m", {}, "e", "t", "h", "c", "z"}) +
      "]";
  // Texts are given in the order adjustments, section intensities, markups, spatial operations.
  // The numbers 1 to 12 make positions visible: definition takes the last one.
  const auto good =
      read_stored_edit_recipe({"[1,2,3,4,5,6,7,8,9,10,11,12]", R"({"light":1,"color":2})", "{}", operations}, sink);
  EXPECT_FALSE(good.any_unreadable());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(good.adjustments.value.definition, 12.0);
  ASSERT_EQ(good.spatial_operations.value.size(), 1u);
  EXPECT_EQ(good.spatial_operations.value[0].id, "op1");

  // Four columns fail for different reasons: a null number, a cut-off object, a null list, and a
  // valid operation followed by 5. The substr call strips the outer brackets of the good list so
  // that the bad element can be appended inside it.
  const auto bad = read_stored_edit_recipe(
      {R"({"exposure":null})", "{", R"({"items":null})", "[" + operations.substr(1, operations.size() - 2) + ",5]"},
      sink);
  EXPECT_TRUE(bad.adjustments.unreadable);
  EXPECT_EQ(bad.adjustments.value, models::PhotoEditAdjustments{});
  EXPECT_EQ(bad.section_intensities.value, models::PhotoEditSectionIntensities{});
  EXPECT_EQ(bad.markups.value, models::PhotoMarkupDocument{});
  // One unreadable operation empties the whole list.
  EXPECT_TRUE(bad.spatial_operations.value.empty());
  // The original text stays available beside the emptied list, which is what lets a later commit
  // write it back.
  EXPECT_EQ(bad.spatial_operations.stored_text.back(), ']');
  // One line per failed column, in the order of the columns. The count is asserted first because
  // the next lines index into the vector.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(R"("column":"adjustments_json")"), std::string::npos);
  EXPECT_NE(lines[3].find(R"("column":"spatial_operations_json")"), std::string::npos);
  // A commit that leaves the fallback untouched keeps the stored text.
  EXPECT_EQ(column_text_to_commit(bad.markups, models::PhotoMarkupDocument{}, R"({"version":1,"items":[]})"),
            R"({"items":null})");
}

TEST(SpatialOperationReader, Table) {
  const std::string full =
      R"({"id":"i","kind":"k","assetId":"a","maskAssetId":"m","placement":[1,2,3,0,[4,5]],"engineVersion":"e",)"
      R"("projectionVersion":"p","parentOperationHash":"h","modelChecksum":"c","createdAt":"t"})";
  // Serves as the reference value: the shuffled object and the array form below must compare equal
  // to it. The nested placement is itself an array here, and its size another one inside that.
  const auto read = read_spatial_operation(full);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->placement.output_size.height, 5u);
  // Any order, extra keys skipped, the array form reads the same.
  const std::string shuffled =
      R"({"createdAt":"t","extra":[{"x":[]}],"modelChecksum":"c","parentOperationHash":"h","projectionVersion":"p",)"
      R"("engineVersion":"e","placement":{"centerAth":1,"centerAtv":2,"horizontalFov":3,"outputSize":[4,5]},)"
      R"("maskAssetId":"m","assetId":"a","kind":"k","id":"i"})";
  EXPECT_EQ(*read_spatial_operation(shuffled), *read);
  EXPECT_EQ(*read_spatial_operation(R"(["i","k","a","m",[1,2,3,0,[4,5]],"e","p","h","c","t"])"), *read);
  // Any text is a kind.
  EXPECT_EQ(read_spatial_operation(std::string(full).replace(full.find("\"k\""), 3, "\"\""))->kind, "");

  // Cuts from the comma before createdAt, so the last field goes and a closing brace restores
  // valid JSON.
  const std::string no_created = full.substr(0, full.find(R"(,"createdAt")")) + "}";
  std::string no_kind_created = no_created;
  // Eleven characters cover the key, the colon, the value and the comma after it, which keeps the
  // remaining text valid. With kind and createdAt both gone, the error names kind, the earlier
  // field.
  no_kind_created.erase(no_kind_created.find(R"("kind":"k",)"), 11);
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns show when a problem is noticed. A duplicate key is refused as soon as its second name
  // ends, at column 14, before its value is read. `ID` counts as an unknown key because case
  // matters, so `id` is found absent at the closing brace, column 10. A short nested placement
  // fails at its own bracket, column 24, rather than at the end of the operation.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {no_created, at_end("missing field `createdAt`", no_created)},
      {no_kind_created, at_end("missing field `kind`", no_kind_created)},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"ID":"a"})", "missing field `id` at line 1 column 10"},
      {R"({"parentOperationHash":null})", "invalid type: null, expected a string at line 1 column 27"},
      {R"({"parentOperationHash":5})", "invalid type: integer `5`, expected a string at line 1 column 24"},
      {R"(["a","b","c","d"])",
       "invalid length 4, expected struct PhotoSpatialOperation with 10 elements at line 1 column 17"},
      {R"(["i","k","a","m",[1,2,3],"e","p","h","c","t"])",
       "invalid length 4, expected struct PhotoSpatialPlacement with 5 elements at line 1 column 24"},
      {"5", "invalid type: integer `5`, expected struct PhotoSpatialOperation at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto failed = read_spatial_operation(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error(), c.message) << c.text;
  }
  // Ten elements complete the record, so the eleventh is refused as trailing text, not as a wrong
  // length.
  const auto eleven = read_spatial_operation(R"(["i","k","a","m",[1,2,3,0,[4,5]],"e","p","h","c","t","x"])");
  ASSERT_FALSE(eleven);
  EXPECT_TRUE(eleven.error().starts_with("trailing characters")) << eleven.error();
  EXPECT_TRUE(read_spatial_operations("[]")->empty());
}

}  // namespace
}  // namespace lumivora::model_helpers::edit_recipe_reader_cases
