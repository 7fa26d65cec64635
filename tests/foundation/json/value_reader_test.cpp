/*
 * Checks how command inputs become typed records, with messages that carry no position. The
 * central helper read_both_ways reads a text once through a parsed generic value and once
 * directly, and requires the same record or the same message from both. The tables feed it wrong
 * types, ranges, enumerations, repeated keys and array forms. A further test compares a source
 * that takes members as written with one that takes them in key order. The last test turns to
 * read_json_text, where positions return and a repeated field is refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/argument_source.h"
#include "json/json.h"

namespace value_reader_cases {

namespace json = lumivora::json;

namespace {

enum class Kind3 { sphere360, partial, standard };
// The order of this list is the order in which an unknown name's message offers the choices. With
// three the message says "expected one of", with two it joins them with "or".
constexpr auto json_variants(Kind3) {
  return std::array{json::Variant<Kind3>{"sphere360", Kind3::sphere360},
                    json::Variant<Kind3>{"partial", Kind3::partial}, json::Variant<Kind3>{"standard", Kind3::standard}};
}
enum class Kind2 { photo, video };
constexpr auto json_variants(Kind2) {
  return std::array{json::Variant<Kind2>{"photo", Kind2::photo}, json::Variant<Kind2>{"video", Kind2::video}};
}

// `b` is declared before `a`, so declaration order and key order differ and a test can tell which
// one the reader follows. The members are all optional, so `{}` is a valid input.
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

// One required member, which brings out the singular "1 element" in the length message and the
// missing-field error.
struct One {
  std::string generation;
  static constexpr auto json_record() { return json::record<One>("One", json::field("generation", &One::generation)); }
};

// Each member has or_default, so a row can give just the one it is about and leave the rest out.
struct Mixed {
  double f = 0;
  std::int64_t i = 0;
  std::uint8_t u8 = 0;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  bool flag = false;
  static constexpr auto json_record() {
    return json::record<Mixed>(
        "Mixed", json::field("f", &Mixed::f).or_default(), json::field("i", &Mixed::i).or_default(),
        json::field("u8", &Mixed::u8).or_default(), json::field("list", &Mixed::list).or_default(),
        json::field("map", &Mixed::map).or_default(), json::field("flag", &Mixed::flag).or_default());
  }
};

// A command input is read straight from its text; that reader must give the
// generic-value reader's result and message for every input.
template <class T>
std::string read_both_ways(std::string_view text) {
  auto v = json::parse_json(text);
  // A text that does not parse counts as a failure of the value route, so the direct reader must
  // give the same syntax message for it.
  auto from_value = v ? json::read_json_value<T>(*v) : std::unexpected(v.error());
  auto from_text = json::read_json_argument<T>(text);
  EXPECT_EQ(from_value.has_value(), from_text.has_value()) << text;
  if (from_value && from_text) {
    // The records are compared as written JSON, which avoids having to define equality for each
    // record type.
    EXPECT_EQ(json::write_json(*from_value), json::write_json(*from_text)) << text;
    return "";
  }
  // The value route's message is returned so that callers can pin it. An empty string means that
  // both routes succeeded, or that this one did while the other failed and was already reported
  // above.
  const std::string error = from_value ? "" : from_value.error().message();
  EXPECT_EQ(from_text ? "" : from_text.error().message(), error) << text;
  return error;
}

template <class T>
std::string value_error(const char* text) {
  // Requires valid JSON first, so a message returned from here is about fitting the value to T and
  // not about syntax.
  EXPECT_TRUE(json::parse_json(text)) << text;
  return read_both_ways<T>(text);
}

TEST(CommandInputReader, MessagesCarryNoPositionAndFollowKeyOrder) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In the first row both members are wrong and `b` is written first, yet the message is about
  // `a`, because members are taken in sorted key order. `10.0` is refused for u32 although its
  // value is whole. An enumeration may also be a map with one key, whose value must then be null.
  // A record given as an array needs exactly its four elements.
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

TEST(CommandInputReader, LongValuesAreCutInTheirMessages) {
  // 120 characters is the longest text that is shown whole. One more and the message stops there
  // with an ellipsis.
  const std::string kept(120, 'x');
  std::string two_byte;
  // Each of these characters takes two bytes, so 121 of them are 242 bytes. The limit counts
  // characters: a limit in bytes would cut after 60.
  for (int i = 0; i < 121; ++i) two_byte += "\u00e9";
  std::string shown_two_byte;
  for (int i = 0; i < 120; ++i) shown_two_byte += "\u00e9";
  struct Case {
    std::string text, message;
  };
  // In the newline row 119 letters and two escapes make 121 characters. The first newline is
  // number 120 and is shown as `\n`; the second is cut.
  const Case cases[] = {
      {R"({"a": ")" + kept + R"("})", "invalid type: string \"" + kept + "\", expected u32"},
      {R"({"a": ")" + kept + R"(y"})", "invalid type: string \"" + kept + "\u2026\", expected u32"},
      {R"({"a": ")" + two_byte + R"("})", "invalid type: string \"" + shown_two_byte + "\u2026\", expected u32"},
      // Escapes count as the one character they stand for.
      {R"({"a": ")" + std::string(119, 'x') + R"(\n\n"})",
       "invalid type: string \"" + std::string(119, 'x') + "\\n\u2026\", expected u32"},
      {R"({"kind": ")" + kept + R"(z"})",
       "unknown variant `" + kept + "\u2026`, expected one of `sphere360`, `partial`, `standard`"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Query>(c.text.c_str()), c.message) << c.text.size();
}

TEST(CommandInputReader, ReadsEnumerationsNullsAndLastRepeatedKey) {
  // `a` appears twice with another value each time, `kind` uses the map form with a null value,
  // and `b` is null, which leaves its optional empty just as leaving it out does.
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

TEST(CommandInputReader, SingleFieldRecordArrayForms) {
  // An array that is too short names the record and its size, while one that is too long, on the
  // next line, only says that fewer elements were expected.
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
  // The integer rows sit on the edges: the lowest i64 is accepted, one above the highest is
  // refused, and 256 is one too many for u8. An integer is accepted for a double, but null is not,
  // since or_default covers an absent member and not a null one.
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
  auto m = json::read_json_value<Mixed>(*json::parse_json(R"({"f": 5, "map": {"B": "1", "b": "2"}})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->f, 5.0);
  // `B` and `b` stay two entries, so map keys are not folded by case.
  EXPECT_EQ(m->map.size(), 2u);
}

// Mixes a required member, an optional one, a defaulted list and a generic value, so one element
// can go wrong in several ways or leave parts out.
struct Part {
  std::string name;
  std::optional<std::uint32_t> size;
  std::vector<std::uint32_t> dims;
  json::Value extra;
  static constexpr auto json_record() {
    return json::record<Part>("Part", json::field("name", &Part::name), json::field("size", &Part::size),
                              json::field("dims", &Part::dims).or_default(),
                              json::field("extra", &Part::extra).or_default());
  }
};

// Combines a list, a tuple, a fixed array and a map of records, so that a fault can sit inside a
// container of each sort while other members are still unread.
struct Assembly {
  std::vector<Part> parts;
  std::tuple<std::uint32_t, std::string> pair;
  std::array<std::int32_t, 2> fixed{};
  std::map<std::string, Part> named;
  std::optional<Kind3> kind;
  static constexpr auto json_record() {
    using A = Assembly;
    return json::record<A>("Assembly", json::field("parts", &A::parts).or_default(),
                           json::field("pair", &A::pair).or_default(), json::field("fixed", &A::fixed).or_default(),
                           json::field("named", &A::named).or_default(), json::field("kind", &A::kind));
  }
};

// Members out of key order at every level, repeated keys, escaped keys,
// containers closing before the fault, leftovers of fixed lists.
TEST(CommandInputReader, ReadingFromTextMatchesTheValueReader) {
  // Several rows hold two faults, such as a bad `fixed` next to a bad `kind`, so the routes agree
  // only if they meet the members in the same order. Others repeat keys at the top, inside list
  // elements, in a map and inside an enumeration, or give whole records as arrays.
  const char* const texts[] = {
      R"({"parts": [{"size": 3, "name": "a", "dims": [1, 2]}, {"name": "b", "extra": {"z": 1, "a": [{}], "z": 2}}]})",
      R"({"kind": "partial", "parts": [{"name": "a"}], "kind": "standard"})",
      R"({"kind": "bogus", "fixed": "x"})",
      R"({"parts": [{"name": 1, "size": "s"}]})",
      R"({"parts": [{"dims": [1, -2], "name": "n"}]})",
      R"({"parts": [{"name": "a"}, {"size": 1}]})",
      R"({"parts": [{"size": 3, "name": "a"}, {"size": 4, "name": "b"}, {"size": 5, "name": 6}]})",
      R"({"parts": [{"name": "a", "name": "b"}, {"name": "c", "name": 7}, {"name": "d"}]})",
      R"({"parts": [["a", 1, [4]], ["b", null, [], {"x": 1}, 9]]})",
      R"({"parts": [["a", 1, [4]], ["b"]]})",
      R"({"pair": [1, "a", 3]})",
      R"({"pair": [1]})",
      R"({"pair": [[1, 2], "a"]})",
      R"({"fixed": [1, 2, {"a": [3]}, 4]})",
      R"({"fixed": [1]})",
      R"({"named": {"y": {"name": "y"}, "x": {"name": 5}}})",
      R"({"named": {"x": {"name": "first"}, "x": {"name": "last"}}})",
      R"({"n\u0061med": {"k\"ey": {"name": "\u00e9"}}, "kind": {"partial": null, "partial": null}})",
      R"({"kind": {"standard": null, "partial": null}})",
      R"({"kind": {"partial": null}, "parts": {"name": "a"}})",
      R"({"\u0000": 1, "": 2, "parts": [], "extra": [[[{"deep": true}]]]})",
      R"([[], [1, "p"], [1, 2], {}, null])",
      R"([[], [1, "p"], [1, 2], {}, null, 6])",
      R"(["parts"])",
      R"({"parts": [{"name": "a"}] } )",
      R"([{"name":1}])",
      "7",
      "{\"parts\": [}",
  };
  // The returned message is ignored: these rows ask for agreement between the two routes, whatever
  // the outcome.
  for (const char* text : texts) read_both_ways<Assembly>(text);
  // Many objects of a few shapes (keys in one order), more shapes than are
  // remembered, and a fault in an object whose shape was met before.
  std::string parts;
  // Makes 33 objects in 11 shapes, the unknown key x0 to x10 being the difference. The one fault,
  // a number for `name`, is in shape 4 of the last round, after two good objects of the same
  // shape.
  for (int round = 0; round < 3; ++round)
    for (int shape = 0; shape < 11; ++shape)
      parts += R"({"size": 1, "x)" + std::to_string(shape) + R"(": 0, "name": )" +
               (round == 2 && shape == 4 ? "4" : "\"n\"") + "},";
  // Drops the comma after the last object, which would otherwise be a syntax error and hide the
  // fault under test.
  parts.pop_back();
  EXPECT_EQ(read_both_ways<Assembly>("{\"parts\": [" + parts + "]}"), "invalid type: integer `4`, expected a string");
  // `4}` occurs just once, since the other objects end in a quoted name. Replacing its digit with
  // a string makes the whole list valid, which shows that the fault alone caused the error.
  parts.replace(parts.rfind("4}"), 1, "\"m\"");
  EXPECT_EQ(read_both_ways<Assembly>("{\"parts\": [" + parts + "]}"), "");
  EXPECT_EQ(read_both_ways<Assembly>(R"({"parts": [{"name": "a"}, {"size": 1}]})"), "missing field `name`");
  EXPECT_EQ(read_both_ways<Assembly>(R"({"pair": [1, "a", 3]})"), "invalid length 3, expected fewer elements in array");
}

// Records read from an unlisted source take their members as written. That
// read must give the key-order read's record whenever it succeeds, and must
// fail wherever the key-order read (or the check of the text) fails; only
// repeated fields make it give up on a text the key-order read accepts.
TEST(CommandInputReader, MembersAsWrittenGiveTheKeyOrderRecordOrFail) {
  // `zz` is not a member of Assembly, yet its 130 levels must still fail the read, because the
  // key-order route refuses the text for its depth.
  const std::string too_deep = "{\"zz\": " + std::string(130, '[') + std::string(130, ']') + ", \"parts\": []}";
  struct Case {
    std::string text;
    bool as_written;  // the unlisted read succeeds
  };
  // A repeat makes the read give up only when it concerns a field of a record. A repeated key in
  // the `named` map, or a repeated unknown member, still succeeds, while two `kind` members do
  // not. The rows with a bad byte, escape, number or comma inside `zz` show that a skipped member
  // is checked too.
  const Case cases[] = {
      {R"({"kind": "partial", "named": {"b": {"name": "b"}, "a": {"size": 1, "name": "a"}}, "fixed": [1, 2]})", true},
      {R"({"fixed": [3, 4], "parts": [{"extra": {"z": [1, {"y": null}], "z": 2}, "dims": [7], "name": "p"}]})", true},
      {R"({"n\u0061med": {"k\"ey": {"name": "\u00e9\ud83d\ude00"}}, "\u0070airs": 1, "pair": [4294967295, ""]})", true},
      {R"({"unknown": {"a": [1e300, -0, 18446744073709551616]}, "unknown": 2, "kind": null})", true},
      {R"({"named": {"x": {"name": "first"}, "x": {"name": "last"}}})", true},
      {R"({"kind": "partial", "parts": [], "kind": "standard"})", false},
      {R"({"parts": [{"name": "a"}, {"name": "b", "size": 2, "name": "c"}]})", false},
      {R"({"parts": [{"name": "a", "name": 5}]})", false},
      {R"({"parts": [{"size": "s", "name": 1}], "kind": "bogus"})", false},
      {R"({"parts": [{"name": "a"}], "fixed": [1, 2, 3]})", false},
      {too_deep, false},
      {"{\"zz\": \"\xff\", \"parts\": []}", false},
      {R"({"zz": "\udc00", "parts": []})", false},
      {R"({"zz": 1e400, "parts": []})", false},
      {R"({"zz": [1,], "parts": []})", false},
      {R"({"parts": []} x)", false},
      {R"({"parts": [{"name": "a"})", false},
  };
  for (const auto& c : cases) {
    read_both_ways<Assembly>(c.text);
    // Opening can fail on a malformed text. `key_order` then stays empty, and the as-written read
    // is expected to fail as well.
    auto listed = json::ArgumentSource::open(c.text);
    std::optional<Assembly> key_order;
    if (listed) {
      Assembly read{};
      if (json::Codec<Assembly>::read(*listed, read)) key_order = std::move(read);
    }
    auto unlisted = json::ArgumentSource::unlisted(c.text, false);
    Assembly as_written{};
    // `{"parts": []} x` holds a complete record before its stray character, so the read counts as
    // successful only when finish() succeeds too.
    const bool read = json::Codec<Assembly>::read(unlisted, as_written) && unlisted.finish();
    EXPECT_EQ(read, c.as_written) << c.text;
    if (read) {
      // Success in written order requires success in key order. The reverse is not demanded,
      // because a repeated field is accepted by one and not by the other.
      ASSERT_TRUE(key_order) << c.text;
      EXPECT_EQ(json::write_json(as_written), json::write_json(*key_order)) << c.text;
    }
  }
}

TEST(StoredRecordReader, EnumerationsAndPositionsOfNestedFaults) {
  // On the second line the blank, the key, the colon and the six bytes of `"Text"` add up to
  // column 14, so the fault is placed at the end of the value.
  auto r = json::read_json_text<Query>("{\"b\":\"x\",\n \"kind\":\"Text\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "unknown variant `Text`, expected one of `sphere360`, `partial`, `standard` at line 2 column 14");
  // The second key ends at column 11, and the blank before the colon has already been passed,
  // which gives 12. Command inputs accept such a repeat and keep the last value.
  auto dup = json::read_json_text<Query>(R"({"a":1, "a" :2})");
  EXPECT_EQ(dup.error(), "duplicate field `a` at line 1 column 12");
  // A wrong container is reported before its bracket is taken, so the column is 9 and not 10.
  auto seq = json::read_json_text<Mixed>(R"({"list": {"x":1}})");
  EXPECT_EQ(seq.error(), "invalid type: map, expected a sequence at line 1 column 9");
}

}  // namespace

}  // namespace value_reader_cases
