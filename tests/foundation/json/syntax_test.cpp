/*
 * Pins the grammar of the JSON parser: which texts it refuses, with what message and position, and
 * how accepted strings and numbers are represented. One table of faulty texts is run through both
 * parse_json, which builds a value, and check_json, which does not, so the two cannot drift apart.
 * Further cases cover very deep nesting, both in skipped members and in built values. A random
 * mutation loop ends the set by writing accepted texts back out and comparing the trees.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "json/check.h"
#include "json/json.h"

namespace syntax_cases {

namespace json = lumivora::json;

namespace {

// `message` is the whole expected error, position included. `text` is a std::string because some
// rows are built from repeated brackets or hold control characters.
struct SyntaxCase {
  std::string text;
  const char* message;
};

// Built once and handed out by reference, so both table tests go through the same rows.
const std::vector<SyntaxCase>& syntax_cases() {
  static const std::vector<SyntaxCase> cases = {
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"// c\n1", "expected value at line 1 column 1"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"[\n  1,\n  ]", "trailing comma at line 3 column 3"},
      {"\r\n[", "EOF while parsing a list at line 2 column 1"},
      {"{\"a\":[1,{\"b\":\"\\uDC00\"}]}", "lone leading surrogate in hex escape at line 1 column 20"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
  };
  return cases;
}

TEST(JsonSyntax, FirstFaultIsReportedWithItsPosition) {
  for (const auto& c : syntax_cases()) {
    auto r = json::parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// The check that refuses a malformed command body builds no value, so it must
// fail exactly where and how parsing does.
TEST(JsonSyntax, CheckingWithoutBuildingFailsLikeParsing) {
  for (const auto& c : syntax_cases()) {
    auto checked = json::check_json(c.text);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error(), c.message) << c.text;
  }
  // Besides the kinds, these rows show that the check accepts a repeated key and that `-0` is a
  // Float.
  const std::pair<const char*, json::Kind> valid[] = {{R"( {"a":[1,{"b":"\u00e9"}],"a":2} )", json::Kind::Object},
                                                      {"[]", json::Kind::Array},
                                                      {"-0", json::Kind::Float},
                                                      {R"("x")", json::Kind::String},
                                                      {"null", json::Kind::Null}};
  for (const auto& [text, kind] : valid) {
    auto checked = json::check_json(text);
    ASSERT_TRUE(checked) << text << ": " << checked.error();
    EXPECT_EQ(*checked, kind) << text;
    // The kind named by the check has to be the kind of the value that parsing builds from the
    // same text.
    EXPECT_EQ(json::parse_json(text)->kind(), kind) << text;
  }
}

TEST(JsonSyntax, StringsDecodeEscapesAndSurrogatePairs) {
  // The raw literal passes the backslashes on to the parser. The last string holds its character
  // directly, so it tests plain UTF-8 next to the escaped form of the same character.
  auto v = json::parse_json(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\uD83D\uDE00", "é"])");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->as_array()[0].as_string(), "a\"\\/\b\f\n\r\t");
  // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is the four bytes
  // F0 9F 98 80. U+00E9 comes before it as C3 A9.
  EXPECT_EQ(v->as_array()[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v->as_array()[2].as_string(), "\xC3\xA9");
}

TEST(JsonSyntax, NumbersKeepTheIntegerFloatDistinction) {
  auto v = json::parse_json(
      "[0, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
      "-9223372036854775809, -0, 1.0, 1e2, 2.5]");
  ASSERT_TRUE(v) << v.error();
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].kind(), json::Kind::UInt);
  // This is the largest 64-bit unsigned number. The next element is one higher and falls back to
  // Float instead of failing or wrapping, and the same happens one below INT64_MIN.
  EXPECT_EQ(a[1].as_uint(), 18446744073709551615ULL);
  EXPECT_EQ(a[2].kind(), json::Kind::Float);
  EXPECT_EQ(a[3].kind(), json::Kind::Int);
  EXPECT_EQ(a[3].as_int(), INT64_MIN);
  EXPECT_EQ(a[4].kind(), json::Kind::Float);
  EXPECT_EQ(a[5].kind(), json::Kind::Float);
  // Looks at the sign bit because -0.0 == 0.0 holds, so an equality check would not notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(a[5].as_double()));
  EXPECT_EQ(a[6].kind(), json::Kind::Float);
  EXPECT_EQ(a[7].as_double(), 100.0);
  // A number too small for a double becomes zero, whereas the table above refuses `1e400`, which
  // is too large.
  EXPECT_EQ(json::parse_json("1e-400")->as_double(), 0.0);
}

TEST(JsonSyntax, SkippedValuesOfAnyDepthNeitherOverflowNorCharge) {
  // It has no member called `extra`, so the reader has to skip that value rather than build it.
  struct Small {
    std::uint32_t width = 0;
    static constexpr auto json_record() { return json::record<Small>("Small", json::field("width", &Small::width)); }
  };
  // Deep enough that a reader using one stack frame per level would be likely to run out of stack.
  const std::size_t depth = 1'000'000;
  std::string deep = "{\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"width\":3}";
  auto r = json::read_json_text<Small>(deep);
  ASSERT_TRUE(r) << r.error();
  // `width` comes after the skipped lists, so a correct value shows that the skip stopped at the
  // matching bracket.
  EXPECT_EQ(r->width, 3u);
  // The brace arrives while a million lists are open, so skipping has to notice the wrong closer
  // as well as count depth.
  std::string broken = "{\"extra\":" + std::string(depth, '[') + "}";
  EXPECT_FALSE(json::read_json_text<Small>(broken));
  // A generic value is charged: the 128th level is refused before recursing further.
  EXPECT_EQ(json::parse_json(std::string(depth, '[')).error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonSyntax, MalformedInputNeverCrashesTheReaders) {
  const std::string seeds[] = {R"({"a":[1,2.5e3,"x\u00e9"],"b":{"c":null,"d":true}})", R"([{"width":1,"height":2}])",
                               R"("\uD83D\uDE00")"};
  // A fixed seed and plain remainders give the same texts on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  // Holds the structural characters, the letters of true, false and null, what numbers and escapes
  // need, a control character and a byte that is not valid UTF-8, so edits often land close to
  // valid JSON.
  const std::string alphabet = "{}[]\",:\\u0123456789eE.-+tfnrlas \n\x01\xff";
  for (const auto& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
        // The position may equal the length, which lets an insertion append. Erasing and replacing
        // need an existing byte and skip that position.
        const std::size_t at = rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]);
            break;
          case 1:
            if (at < text.size()) text.erase(at, 1);
            break;
          default:
            if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()];
        }
      }
      auto value = json::parse_json(text);
      if (value) {
        // Whatever reads must write and read back to the same tree.
        auto again = json::parse_json(json::write_json(*value));
        ASSERT_TRUE(again) << text;
        // Compares trees and not texts, because spacing and escapes may be written differently
        // from the input.
        EXPECT_EQ(*again, *value) << text;
      } else {
        // A refused text must still explain itself: the message has to carry a position.
        EXPECT_NE(value.error().message().find(" at line "), std::string::npos) << text;
      }
    }
  }
}

}  // namespace

}  // namespace syntax_cases
