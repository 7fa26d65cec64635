/*
 * Checks how stored JSON text is read straight into records, where faults carry a line and a
 * column. Small records describe their members through json_record, read_json_text fills them, and
 * the tests compare either the exact message or the data. Lists of many lengths are written with
 * write_json and read back in two ways, from the text and through a parsed generic value, and both
 * results must equal the original. The last test fixes the nesting limit of parse_json.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/json.h"

namespace text_reader_cases {

namespace json = lumivora::json;

namespace {

// The order of the fields in json_record is also the order of the array form, so `[1,2]` means
// width 1 and height 2. Neither is optional.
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
  // A missing field is noticed at the closing brace, so `{"height":2}` reports column 12. A
  // duplicate is reported once its second key has been read, at column 18 in the row with two
  // widths. Names are case-sensitive: `Width` is an unknown key, which is skipped and leaves
  // `width` missing. A wrong number or string is reported at its last byte.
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
      {R"({"width":4294967296,"height":2})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"("abc")", "invalid type: string \"abc\", expected struct PhotoPixelSize at line 1 column 5"},
      {"{\n\"width\":1}", "missing field `height` at line 2 column 10"},
  };
  for (const auto& c : cases) {
    auto r = json::read_json_text<PhotoPixelSize>(c.text);
    // An empty message marks a text that has to be read successfully, unknown members and trailing
    // white space included.
    if (*c.message) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.message) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    }
  }
}

// Nests a list of records and a list of strings inside each element, so elements differ in length
// and contain brackets of their own.
struct Album {
  std::string name;
  std::vector<PhotoPixelSize> sizes;
  std::vector<std::string> tags;
  static constexpr auto json_record() {
    return json::record<Album>("Album", json::field("name", &Album::name), json::field("sizes", &Album::sizes),
                               json::field("tags", &Album::tags));
  }
  friend bool operator==(const Album& a, const Album& b) {
    // The sizes are compared before std::equal runs, because its three-iterator form would read
    // past the end of a shorter second list.
    return a.name == b.name && a.tags == b.tags && a.sizes.size() == b.sizes.size() &&
           std::equal(a.sizes.begin(), a.sizes.end(), b.sizes.begin(),
                      [](const auto& x, const auto& y) { return x.width == y.width && x.height == y.height; });
  }
};

// Long lists are reckoned from their first elements and read in place; lists
// inside them, strings holding brackets, commas and escaped quotes, lists of
// every length around the growth steps, and long lists whose first elements
// are shorter or longer than the rest must all come back element for element.
TEST(StoredRecordReader, ListsOfAnyLengthReadBackInOrder) {
  for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 16u, 17u, 1000u, 1001u}) {
    std::vector<Album> albums(count);
    for (std::size_t i = 0; i < count; ++i) {
      // The name holds a quote, brackets, a comma and a final backslash. A scan that mistook an
      // escaped quote for the end of the string would count elements wrongly.
      albums[i].name = "a\"],[{" + std::to_string(i) + "\\";
      // Odd lengths: the first elements are the longest, not the shortest.
      const std::size_t k_end = count % 2 ? (count - i) / 40 : i % 19;
      for (std::size_t k = 0; k < k_end; ++k) albums[i].sizes.push_back({static_cast<std::uint32_t>(k), 7});
      albums[i].tags.assign(i % 3, "t,]");
    }
    const std::string text = json::write_json(albums);
    auto stored = json::read_json_text<std::vector<Album>>(text);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(*stored == albums) << count;
    // The same text is now parsed into a generic value first, so the list code of the value reader
    // is held to the same result.
    auto value = json::parse_json(text);
    ASSERT_TRUE(value);
    auto input = json::read_json_value<std::vector<Album>>(*value);
    ASSERT_TRUE(input) << input.error();
    EXPECT_TRUE(*input == albums) << count;
  }
  // A list that never closes is refused where it ends, however it was counted.
  EXPECT_EQ(json::read_json_text<std::vector<std::uint32_t>>("[1,2,[").error(),
            "invalid type: sequence, expected u32 at line 1 column 5");
  // The case above fails on type before its bracket is taken, hence column 5 of 6. Here the inner
  // list is the one left open, and the report names the last of the 7 bytes.
  EXPECT_EQ(json::read_json_text<std::vector<std::vector<std::uint32_t>>>("[[1],[2").error(),
            "EOF while parsing a list at line 1 column 7");
}

TEST(StoredRecordReader, NestingBudgetRefusesTheHundredTwentyEighthLevel) {
  // 127 levels is the deepest nesting that still parses. One more is refused at its opening
  // bracket, before a closing one is seen.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(json::parse_json(ok));
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(json::parse_json(deep).error(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace

}  // namespace text_reader_cases
