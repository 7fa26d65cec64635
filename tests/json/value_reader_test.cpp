/*
 * Checks the two-step way of reading JSON, where parse_json builds a value and read_json_value
 * converts it to a record, so that errors carry no position. The record types cover optional
 * fields, enumerations, numbers, lists and maps, and value_error reduces a read to its message for
 * the tables. The last test runs the same records through read_json_text, which adds the line and
 * column and is stricter about repeated keys.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace json = lumivora::json;

namespace {

enum class Kind3 { sphere360, partial, standard };
// The argument is unnamed and only selects the overload by type. The strings are the accepted
// spellings, matched with case, and the "unknown variant" message lists them in the order of this
// array.
constexpr auto json_variants(Kind3) {
  return std::array{json::Variant<Kind3>{"sphere360", Kind3::sphere360},
                    json::Variant<Kind3>{"partial", Kind3::partial},
                    json::Variant<Kind3>{"standard", Kind3::standard}};
}
enum class Kind2 { photo, video };
constexpr auto json_variants(Kind2) {
  return std::array{json::Variant<Kind2>{"photo", Kind2::photo}, json::Variant<Kind2>{"video", Kind2::video}};
}

// Every field is optional, so `{}` reads as a Query with nothing set. b is declared before a,
// which lets a test tell declaration order from sorted key order.
struct Query {
  std::optional<std::string> b;
  std::optional<std::uint32_t> a;
  std::optional<Kind3> kind;
  std::optional<Kind2> media;
  static constexpr auto json_record() {
    return json::record<Query>("Query", json::field("b", &Query::b), json::field("a", &Query::a),
                               json::field("kind", &Query::kind), json::field("media", &Query::media));
  }
};

struct One {
  std::string generation;
  static constexpr auto json_record() { return json::record<One>("One", json::field("generation", &One::generation)); }
};

// or_default() on each field lets a table row name just the key it is about. Without it a missing
// key would be an error, as it is for One.
struct Mixed {
  double f = 0;
  std::int64_t i = 0;
  std::uint8_t u8 = 0;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  bool flag = false;
  static constexpr auto json_record() {
    return json::record<Mixed>("Mixed", json::field("f", &Mixed::f).or_default(), json::field("i", &Mixed::i).or_default(),
                               json::field("u8", &Mixed::u8).or_default(), json::field("list", &Mixed::list).or_default(),
                               json::field("map", &Mixed::map).or_default(), json::field("flag", &Mixed::flag).or_default());
  }
};

// Returns the error from reading the text as T, or an empty string when the read succeeds. Text
// that does not parse fails the test, so the tables may hold only well-formed JSON.
template <class T>
std::string value_error(const char* text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  auto r = json::read_json_value<T>(*v);
  return r ? "" : r.error();
}

TEST(CommandInputReader, MessagesCarryNoPositionAndFollowKeyOrder) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In the first row both fields have the wrong type and b comes first in the text and in the
  // record, yet the error is about a: keys are visited in sorted order. An enumeration is either a
  // name or a map with one key, whose value must be null. Short and long arrays are told apart: 3
  // elements for 4 fields names the struct, while 5 asks for fewer elements.
  const Case cases[] = {
      {R"({"b": 1, "a": "x"})", "invalid type: string \"x\", expected u32"},
      {R"({"a": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"a": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"a": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"a": 10.0})", "invalid type: floating point `10.0`, expected u32"},
      {"true", "invalid type: boolean `true`, expected struct Query"},
      {R"({"kind": "Sphere360"})", "unknown variant `Sphere360`, expected one of `sphere360`, `partial`, `standard`"},
      {R"({"media": "audio"})", "unknown variant `audio`, expected `photo` or `video`"},
      {R"({"kind": {"partial": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"kind": {}})", "invalid value: map, expected map with a single key"},
      {R"({"kind": {"partial": null, "standard": null}})", "invalid value: map, expected map with a single key"},
      {R"({"kind": 5})", "invalid type: integer `5`, expected string or map"},
      {R"([null, null, null, null, null])", "invalid length 5, expected fewer elements in array"},
      {R"([null, null, null])", "invalid length 3, expected struct Query with 4 elements"},
      {R"({"b": "\t\"q\""})", ""},
      {R"({"a": 1, "a": 2, "zzz": {"deep": [1, 2]}})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Query>(c.text), c.message) << c.text;
}

TEST(CommandInputReader, ReadsEnumerationsNullsAndLastRepeatedKey) {
  // The repeated a keeps its last value, 7, where read_json_text would report a duplicate field. A
  // null leaves b empty, just as a missing key does.
  auto v = json::parse_json(R"({"a": 1, "kind": {"partial": null}, "media": "video", "b": null, "a": 7})");
  ASSERT_TRUE(v);
  auto q = json::read_json_value<Query>(*v);
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->a, 7u);
  EXPECT_EQ(q->kind, Kind3::partial);
  EXPECT_EQ(q->media, Kind2::video);
  EXPECT_FALSE(q->b);
  auto empty = json::read_json_value<Query>(*json::parse_json("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->a || empty->b || empty->kind || empty->media);
}

// A one-field record can also be written as a one-element array. The message for an empty array
// uses the singular "1 element", unlike the "4 elements" of Query.
TEST(CommandInputReader, SingleFieldRecordArrayForms) {
  EXPECT_EQ(value_error<One>("[]"), "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(value_error<One>(R"(["g", "h"])"), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(value_error<One>(R"({"extra": 1})"), "missing field `generation`");
  EXPECT_EQ(value_error<One>(R"(["g"])"), "");
}

TEST(CommandInputReader, ValueKindsAndRanges) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The numbers sit on the limits: the lowest i64 is read, while 9223372036854775808 is one above
  // the highest and 256 one above the highest u8. An integer is accepted for a double, but null is
  // not, since the field has a default and is not optional.
  const Case cases[] = {
      {R"({"f": 5})", ""},
      {R"({"f": null})", "invalid type: null, expected f64"},
      {R"({"i": -9223372036854775808})", ""},
      {R"({"i": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"u8": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"list": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"list": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"map": []})", "invalid type: sequence, expected a map"},
      {R"({"map": {"k": 5}})", "invalid type: integer `5`, expected a string"},
      {R"({"flag": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"flag": {}})", "invalid type: map, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Mixed>(c.text), c.message) << c.text;
  // The integer 5 becomes 5.0, and the map keys `B` and `b` stay two separate entries.
  auto m = json::read_json_value<Mixed>(*json::parse_json(R"({"f": 5, "map": {"B": "1", "b": "2"}})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->f, 5.0);
  EXPECT_EQ(m->map.size(), 2u);
}

TEST(StoredRecordReader, EnumerationsAndPositionsOfNestedFaults) {
  // The second line starts with a space, so `"Text"` fills columns 9 to 14 and the error points at
  // its closing quote.
  auto r = json::read_json_text<Query>("{\"b\":\"x\",\n \"kind\":\"Text\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown variant `Text`, expected one of `sphere360`, `partial`, `standard` at line 2 column 14");
  // The second `"a"` ends in column 11 and the colon stands in column 13; the reported column is
  // the one just before the colon, here the space.
  auto dup = json::read_json_text<Query>(R"({"a":1, "a" :2})");
  EXPECT_EQ(dup.error(), "duplicate field `a` at line 1 column 12");
  // The inner brace is in column 10, but a value of the wrong kind is refused before it is
  // entered, so column 9 is reported.
  auto seq = json::read_json_text<Mixed>(R"({"list": {"x":1}})");
  EXPECT_EQ(seq.error(), "invalid type: map, expected a sequence at line 1 column 9");
}

}  // namespace
