/*
 * Pins the exact wording and position of the errors from read_json_text, which turns JSON text
 * straight into a record, and the nesting limit of parse_json. PhotoPixelSize describes its own
 * fields through json_record, and a table pairs each input with the message it must give. A record
 * may be written as an object or as an array in field order.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace json = lumivora::json;

namespace {

struct PhotoPixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  static constexpr auto json_record() {
    return json::record<PhotoPixelSize>("PhotoPixelSize", json::field("width", &PhotoPixelSize::width),
                                        json::field("height", &PhotoPixelSize::height));
  }
};

struct MessageCase {
  const char* text;
  const char* message;  // empty: reads
};

TEST(StoredRecordReader, GivesExactMessagesWithPositions) {
  // Columns count from 1, with 0 for empty input. In the repeated-key row the second `"width"`
  // fills columns 12 to 18, so its closing quote is reported. Unknown keys are skipped, but their
  // values must still be well formed: the row with the broken `depth` array fails at the brace in
  // column 34.
  const MessageCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"width":1,"height":2} x)", "trailing characters at line 1 column 24"},
      {"{\"width\":1,\"height\":2} \t\r\n", ""},
      {R"({"width":1,"height":2,})", "trailing comma at line 1 column 23"},
      {R"({"height":2})", "missing field `width` at line 1 column 12"},
      {"{}", "missing field `width` at line 1 column 2"},
      {R"({"width":1,"width":2,"height":3})", "duplicate field `width` at line 1 column 18"},
      {R"({"Width":1,"height":2})", "missing field `width` at line 1 column 22"},
      {R"({"width":1,"height":2,"depth":{"a":[1,2]}})", ""},
      {R"({"width":1,"height":2,"depth":[1,}))", "expected value at line 1 column 34"},
      {"[1]", "invalid length 1, expected struct PhotoPixelSize with 2 elements at line 1 column 3"},
      {"[1,2]", ""},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {R"({"width":-1,"height":2})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"width":1.5,"height":2})", "invalid type: floating point `1.5`, expected u32 at line 1 column 12"},
      {R"({"width":"1","height":2})", "invalid type: string \"1\", expected u32 at line 1 column 12"},
      {R"({"width":4294967296,"height":2})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"("abc")", "invalid type: string \"abc\", expected struct PhotoPixelSize at line 1 column 5"},
      {"{\n\"width\":1}", "missing field `height` at line 2 column 10"},
  };
  for (const auto& c : cases) {
    auto r = json::read_json_text<PhotoPixelSize>(c.text);
    if (*c.message) {
      // ASSERT ends the test here because error() on the next line only has meaning for a failed
      // read.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    }
  }
}

TEST(StoredRecordReader, NestingBudgetRefusesTheHundredTwentyEighthLevel) {
  // 127 nested arrays are accepted; the 128th opening bracket is refused at its own column, before
  // any closing bracket is reached.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::parse_json(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(json::parse_json(deep).error(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
