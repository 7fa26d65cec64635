#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "json/json.h"

namespace writer_cases {

namespace json = lumivora::json;

namespace {

TEST(JsonWriter, NumbersTakeTheShortestExactLayout) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {2.5, "2.5"},
      {0.25, "0.25"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(json::number_text(v), text) << text;
}

TEST(JsonWriter, NumbersReadBackExactly) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    double v;
    const std::uint64_t bits = rng();
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    auto back = json::parse_json(json::number_text(v));
    ASSERT_TRUE(back) << json::number_text(v);
    EXPECT_EQ(back->as_double(), v) << json::number_text(v);
  }
}

TEST(JsonWriter, TimesAreUtcWithFractionOnlyWhenNeeded) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1714552200000, "2024-05-01T08:30:00Z"},
      {1714552200250, "2024-05-01T08:30:00.25Z"},
      {1714552200007, "2024-05-01T08:30:00.007Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "1970-01-01T00:00:00Z"},
      {INT64_MIN, "1970-01-01T00:00:00Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(json::rfc3339_from_unix_ms(ms), text) << ms;
  EXPECT_EQ(json::rfc3339_from_unix(0, 123456789), "1970-01-01T00:00:00.123456789Z");
  EXPECT_EQ(json::rfc3339_from_unix(0, 100), "1970-01-01T00:00:00.0000001Z");
}

TEST(JsonWriter, ParsesRfc3339Times) {
  EXPECT_EQ(json::unix_ms_from_rfc3339("2024-05-01T08:30:00.25Z"), 1714552200250);
  EXPECT_EQ(json::unix_ms_from_rfc3339("2024-05-01T10:30:00+02:00"), 1714552200000);
  EXPECT_EQ(json::unix_ms_from_rfc3339("2024-05-01t08:30:00.123456z"), 1714552200123);
  for (const char* bad : {"yesterday", "2024-02-30T00:00:00Z", "2024-05-01T08:30:00", "2024-05-01T24:00:00Z",
                          "2024-05-01T08:30:00.Z", "2024-05-01T08:30:00Zx"})
    EXPECT_FALSE(json::unix_ms_from_rfc3339(bad)) << bad;
}

TEST(JsonWriter, StringsEscapeOnlyWhatMust) {
  EXPECT_EQ(json::write_json(std::string("a\tb\xC3\xA9")), "\"a\\tb\xC3\xA9\"");
  EXPECT_EQ(json::write_json(std::string("\"\\/\x7f\x01\x1f\b\f\n\r")), "\"\\\"\\\\/\x7f\\u0001\\u001f\\b\\f\\n\\r\"");
  EXPECT_EQ(json::write_json(std::string("\0x", 2)), "\"\\u0000x\"");
}

// Runs of plain bytes are scanned many bytes at a time: a byte that must be
// escaped is found at any offset, and UTF-8 and DEL bytes never stop a run.
TEST(JsonWriter, EscapesAreFoundAtAnyOffsetOfLongRuns) {
  for (const char special : {'"', '\\', '\x01', '\x1f', '\n'}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text = at % 2 ? "a" : "";
      for (std::size_t k = 0; k < at / 2; ++k) text += "\xc3\xa9";
      text += special;
      for (int k = 0; k < 12; ++k) text += "\xc3\xa9\x7f";
      const std::string written = json::write_json(text);
      EXPECT_EQ(written.size(), text.size() + 2 + (special == '\x01' || special == '\x1f' ? 5 : 1)) << at;
      auto back = json::read_json_text<std::string>(written);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, text) << at;
      if (special == '\x01' || special == '\x1f') {
        std::string raw = "\"" + text + "\"";
        EXPECT_EQ(json::read_json_text<std::string>(raw).error(),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(at + 2))
            << at;
      }
    }
  }
}

struct Rules {
  std::optional<std::string> as_null;
  std::optional<std::string> left_out;
  double number = 0;
  std::uint64_t big = 0;
  std::int32_t negative = 0;
  static constexpr auto json_record() {
    return json::record<Rules>("Rules", json::field("asNull", &Rules::as_null),
                               json::field("leftOut", &Rules::left_out).omit_if_absent(),
                               json::field("number", &Rules::number), json::field("big", &Rules::big),
                               json::field("negative", &Rules::negative));
  }
};

struct AllLeftOut {
  std::optional<int> a;
  static constexpr auto json_record() {
    return json::record<AllLeftOut>("AllLeftOut", json::field("a", &AllLeftOut::a).omit_if_absent());
  }
};

TEST(JsonWriter, RecordsFollowDeclarationOrderAndNullOrOmitRules) {
  Rules r;
  r.number = std::nan("");
  r.big = 18446744073709551615ULL;
  r.negative = -5;
  EXPECT_EQ(json::write_json(r), R"({"asNull":null,"number":null,"big":18446744073709551615,"negative":-5})");
  r.left_out = "x";
  r.number = 5;
  EXPECT_EQ(json::write_json(r),
            R"({"asNull":null,"leftOut":"x","number":5.0,"big":18446744073709551615,"negative":-5})");
  EXPECT_EQ(json::write_json(AllLeftOut{}), "{}");
  EXPECT_TRUE(json::read_json_text<AllLeftOut>("{}"));
}

TEST(JsonWriter, GenericValuesListKeysInAscendingByteOrder) {
  Rules r;
  r.left_out = "x";
  const json::Value v = json::to_json_value(r);
  EXPECT_EQ(json::write_json(v), R"({"asNull":null,"big":0,"leftOut":"x","negative":0,"number":0.0})");
  json::Value built;
  built["b"] = 1;
  built["a"] = json::Value::array();
  built["a"].push_back(std::nan(""));
  built["B"] = "x";
  built["a"].push_back(json::Value());
  EXPECT_EQ(json::write_json(built), R"({"B":"x","a":[null,null],"b":1})");
  auto parsed = json::parse_json(R"({"z":1,"a":2,"z":3})");
  EXPECT_EQ(json::write_json(*parsed), R"({"a":2,"z":3})");
  EXPECT_EQ(parsed->as_object().front().key, "z");  // first position, last value
  EXPECT_EQ(parsed->find("z")->as_uint(), 3u);
}

}  // namespace

}  // namespace writer_cases
