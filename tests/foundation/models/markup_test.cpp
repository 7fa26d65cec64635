#include <gtest/gtest.h>

#include <cmath>

#include "models/markup.h"
#include "read_helpers.h"

namespace lumivora::models::markup_cases {
namespace {

using testing::command_error;
using testing::from_command;

const std::string placement =
    R"("placement":{"ath":10,"atv":-5,"angularWidthDegrees":30,"aspectRatio":2,"rollDegrees":0})";
const std::string style = R"("style":{"color":"#fff","backgroundColor":"#000","fontWeight":700,"alignment":"center"})";

std::string item(const std::string& members) { return "{\"items\":[{" + members + "}]}"; }

TEST(MarkupItem, TagAndFieldMessagesOnBothPaths) {
  const std::string text_base = R"("id":"i","assetId":"a",)" + placement + R"(,"opacity":1,"zIndex":3)";
  struct Case {
    std::string members;
    std::string message;
  };
  const Case items[] = {
      {R"("kind":"text","text":"Hi",)" + style + "," + text_base, ""},
      {text_base + R"(,"text":"Hi",)" + style + R"(,"kind":"text")", ""},
      {R"("kind":"Text",)" + text_base, "unknown variant `Text`, expected one of `text`, `image`, `icon`"},
      {R"("kind":1,)" + text_base, "invalid type: integer `1`, expected variant identifier"},
      {text_base, "missing field `kind`"},
      {R"("kind":"text","assetId":"a")", "missing field `text`"},
      {R"("kind":"image","intrinsicWidth":4,"opacity":"x")", "missing field `intrinsicHeight`"},
      {R"("kind":"image","intrinsicWidth":4,"intrinsicHeight":3,"text":"t",)" + style + "," + text_base, ""},
      {R"("kind":"image","intrinsicWidth":-1,"intrinsicHeight":3,)" + text_base,
       "invalid value: integer `-1`, expected u32"},
      {R"("kind":"icon","iconId":"pin","color":"r","backgroundColor":"b","id":"i","assetId":"a",)" + placement +
           R"(,"opacity":1,"zIndex":3.0)",
       "invalid type: floating point `3.0`, expected i32"},
      {R"("kind":"icon","iconId":"pin","color":"r","backgroundColor":"b","id":"i","assetId":"a",)" + placement +
           R"(,"opacity":1,"zIndex":2147483648)",
       "invalid value: integer `2147483648`, expected i32"},
      {R"("kind":"icon","iconId":"pin","color":"r","backgroundColor":"b","assetId":"a","opacity":1)",
       "missing field `id`"},
      {R"("kind":"text","text":"Hi","style":{"color":"a","backgroundColor":"b","fontWeight":70000,"alignment":"l"},)" +
           text_base,
       "invalid value: integer `70000`, expected u16"},
      {R"("kind":"text","text":"Hi","style":["a","b",400,"l","x"],)" + text_base,
       "invalid length 5, expected 4 elements in sequence"},
      {R"("kind":"text","text":"Hi","style":["a","b"],)" + text_base,
       "invalid length 2, expected struct PhotoMarkupTextStyle with 4 elements"},
      {R"("kind":"text","text":"Hi",)" + style +
           R"(,"id":"i","assetId":"a","opacity":1,"zIndex":1,"placement":[1,2,3,4,5])",
       "invalid length 6, expected struct PhotoMarkupPlacement with 7 elements"},
      {R"("kind":"text","text":"Hi",)" + style +
           R"(,"id":"i","assetId":"a","opacity":1,"zIndex":1,"placement":[1,2,3])",
       "invalid length 3, expected struct PhotoMarkupPlacement with 7 elements"},
      {R"("kind":"text","text":"Hi",)" + style +
           R"(,"id":"i","assetId":"a","opacity":1,"zIndex":1,"placement":[1,2,3,4,5,6,7,8])",
       "invalid length 8, expected 7 elements in sequence"},
      {R"("kind":"text","text":"Hi",)" + style +
           R"(,"id":"i","assetId":"a","opacity":1,"zIndex":1,"placement":{"ath":1,"atv":1,"angularWidthDegrees":1,"aspectRatio":1})",
       "missing field `rollDegrees`"},
      {R"("kind":"text","text":"Hi",)" + style + R"(,"id":"i","assetId":"a","opacity":1,"zIndex":1,"placement":"p")",
       "invalid type: string \"p\", expected struct PhotoMarkupPlacement"},
  };
  for (const auto& c : items) {
    const std::string doc = item(c.members);
    EXPECT_EQ(command_error<PhotoMarkupDocument>(doc), c.message) << doc;
    // Stored text gives the same message, followed by a position.
    const std::string stored = testing::stored_error<PhotoMarkupDocument>(doc);
    EXPECT_EQ(stored.substr(0, c.message.size()), c.message) << doc;
    EXPECT_EQ(stored.empty(), c.message.empty()) << doc;
  }
}

TEST(MarkupItem, NonObjectItems) {
  const testing::MessageCase cases[] = {
      {R"({"items":[null]})", "invalid type: null, expected internally tagged enum PhotoMarkupItem"},
      {R"({"items":[5]})", "invalid type: integer `5`, expected internally tagged enum PhotoMarkupItem"},
      {R"({"items":[[]]})", "missing field `kind`"},
      {R"({"items":[["text"]]})", "invalid type: sequence, expected struct variant PhotoMarkupItem::Text"},
      {R"({"items":[["icon", 1, 2]]})", "invalid type: sequence, expected struct variant PhotoMarkupItem::Icon"},
      {R"({"items":[["pen"]]})", "unknown variant `pen`, expected one of `text`, `image`, `icon`"},
      {R"({"items":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error<PhotoMarkupDocument>(c.text), c.message) << c.text;
}

TEST(MarkupItem, RepeatedKeysFailOnlyInStoredText) {
  const std::string doc = item(R"("kind":"image","intrinsicWidth":4,"intrinsicHeight":3,"id":"i","assetId":"a",)" +
                               placement + R"(,"opacity":1,"zIndex":3,"label":"one","label":"two")");
  auto from_args = from_command<PhotoMarkupDocument>(doc);
  ASSERT_TRUE(from_args) << from_args.error();
  EXPECT_EQ(from_args->items[0].base.label, "two");
  const std::string stored = testing::stored_error<PhotoMarkupDocument>(doc);
  EXPECT_TRUE(stored.starts_with("duplicate field `label` at line 1 column ")) << stored;
  EXPECT_TRUE(testing::stored_error<PhotoMarkupDocument>(item(R"("kind":"text","kind":"text")"))
                  .starts_with("duplicate field `kind`"));
}

TEST(MarkupDocument, DefaultsAndArrayForms) {
  const testing::MessageCase cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"[2]", ""},
      {"[2, []]", ""},
      {"[2, [], 3]", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error<PhotoMarkupDocument>(c.text), c.message) << c.text;
  EXPECT_EQ(testing::stored_error<PhotoMarkupDocument>("[2, [], 3]"), "trailing characters at line 1 column 9");
  EXPECT_EQ(*from_command<PhotoMarkupDocument>("[]"), PhotoMarkupDocument{});
}

TEST(MarkupItem, WritesKindFirstThenBaseThenOwnFields) {
  auto doc = from_command<PhotoMarkupDocument>(item(R"("text":"Hi",)" + style + R"(,"id":"i","assetId":"a",)" +
                                                    placement + R"(,"opacity":1,"zIndex":-3,"kind":"text")"));
  ASSERT_TRUE(doc) << doc.error();
  const std::string written = json::write_json(*doc);
  EXPECT_EQ(written,
            R"({"version":1,"items":[{"kind":"text","id":"i","assetId":"a","placement":{"ath":10.0,"atv":-5.0,)"
            R"("angularWidthDegrees":30.0,"aspectRatio":2.0,"rotationXDegrees":0.0,"rotationYDegrees":0.0,)"
            R"("rollDegrees":0.0},"opacity":1.0,"zIndex":-3,"hidden":false,"locked":false,"label":"","text":"Hi",)"
            R"("style":{"color":"#fff","backgroundColor":"#000","fontWeight":700,"alignment":"center"}}]})");
  auto stored = json::read_json_text<PhotoMarkupDocument>(written);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, *doc);
  EXPECT_EQ(stored->items[0].kind(), "text");
}

TEST(MarkupItem, Equality) {
  PhotoMarkupItem a;
  a.content = PhotoMarkupImage{4, 3};
  PhotoMarkupItem b = a;
  b.base.placement.ath = -0.0;
  EXPECT_EQ(a, b);
  b.base.locked = true;
  EXPECT_NE(a, b);
  b = a;
  b.base.label = "x";
  EXPECT_NE(a, b);
  b = a;
  b.content = PhotoMarkupIcon{};
  EXPECT_NE(a, b);
  a.base.opacity = std::nan("");
  EXPECT_NE(a, a);
}

}  // namespace
}  // namespace lumivora::models::markup_cases
