/*
 * Exercises the readers for application settings, projection information and pixel sizes, first
 * directly, where a bad text gives an error, and then through the row or column functions, where
 * it gives defaults. The settings row also marks the result and reports a line, while an absent
 * row is treated as normal. Error cases share one helper that runs a reader over pairs of text and
 * expected message.
 */
#include "model_helpers/settings_reader.h"

#include <gtest/gtest.h>

namespace lumivora::model_helpers::settings_reader_cases {
namespace {

// Pairs a JSON text with the exact message, position included, that reading it must give.
struct Refusal {
  std::string text;
  std::string message;
};

// Accepts a reader whose result converts to false on failure and has an error(). ASSERT_FALSE
// returns from this helper only, so its remaining cases are dropped while the calling test goes
// on. The text is printed with a failure to show which case broke.
template <class Read>
void expect_refusals(Read read, std::initializer_list<Refusal> cases) {
  for (const Refusal& c : cases) {
    const auto result = read(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
  }
}

TEST(AppSettingsReader, ReadsWithoutCheckingValues) {
  // Left without its closing brace so that checks below can append a field before closing it.
  const std::string base = R"({"theme":"light","cacheLimitBytes":1073741824,"checkForUpdatesAutomatically":false)";
  const auto plain = read_app_settings(base + "}");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->theme, "light");
  EXPECT_EQ(plain->cache_limit_bytes, 1073741824u);
  EXPECT_FALSE(plain->check_for_updates_automatically);
  EXPECT_FALSE(plain->skipped_version);
  // An explicit null for skippedVersion equals leaving it out.
  EXPECT_EQ(*read_app_settings(base + R"(,"skippedVersion":null})"), *plain);
  EXPECT_EQ(read_app_settings(base + R"(,"skippedVersion":"0.7.0"})")->skipped_version, "0.7.0");
  // In the array form the optional last field still needs its place, here as null; three elements
  // are refused in the next test.
  EXPECT_TRUE(read_app_settings(R"(["system",2147483648,true,null])"));
  // Limits belong to saving: a 1-byte cache and a capitalised theme read as stored.
  EXPECT_EQ(read_app_settings(R"({"theme":"Dark","cacheLimitBytes":1,"checkForUpdatesAutomatically":true})")->theme,
            "Dark");
}

TEST(AppSettingsReader, Refusals) {
  // A byte count written as 2147483648.0 is refused although it is whole, and the text "true" is
  // not taken for a boolean. Wrong types are reported where the value ends, absent fields at the
  // closing brace.
  expect_refusals(
      read_app_settings,
      {
          {R"({"theme":"dark"})", "missing field `cacheLimitBytes` at line 1 column 16"},
          {R"(["system",2147483648,true])",
           "invalid length 3, expected struct AppSettings with 4 elements at line 1 column 26"},
          {R"({"theme":"s","cacheLimitBytes":2147483648.0})",
           "invalid type: floating point `2147483648.0`, expected u64 at line 1 column 43"},
          {R"({"theme":"s","cacheLimitBytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
          {R"({"theme":"s","cacheLimitBytes":1,"checkForUpdatesAutomatically":"true"})",
           "invalid type: string \"true\", expected a boolean at line 1 column 70"},
          {R"({"theme":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      });
}

TEST(AppSettingsRow, DefaultsForNoRowAndForAnUnreadableRow) {
  std::vector<std::string> lines;
  const auto sink = [&](std::string_view line) { lines.emplace_back(line); };
  // No row is an ordinary first state: defaults are returned without the unreadable mark. The
  // empty-lines check further down covers this call as well as the next.
  const auto none = app_settings_from_row(std::nullopt, sink);
  EXPECT_EQ(none.settings, default_app_settings());
  // 2147483648 bytes is 2 GiB, one more than a signed 32-bit integer can hold.
  EXPECT_EQ(none.settings.cache_limit_bytes, 2147483648u);
  EXPECT_EQ(none.settings.theme, "system");
  EXPECT_FALSE(none.unreadable);

  const auto stored = app_settings_from_row(
      R"({"theme":"dark","cacheLimitBytes":268435456,"checkForUpdatesAutomatically":false,"skippedVersion":null})",
      sink);
  EXPECT_EQ(stored.settings.theme, "dark");
  EXPECT_TRUE(lines.empty());

  const auto broken = app_settings_from_row(R"({"theme":"dark"})", sink);
  EXPECT_TRUE(broken.unreadable);
  // The valid dark theme is dropped too: a row is used whole or replaced by the defaults whole.
  EXPECT_EQ(broken.settings, default_app_settings());
  EXPECT_EQ(broken.error, "missing field `cacheLimitBytes` at line 1 column 16");
  ASSERT_EQ(lines.size(), 1u);
  // The reported line is itself a JSON object, compared in full, so a changed key order or an
  // added member would fail here.
  EXPECT_EQ(lines[0], R"({"column":"settings.app","event":"stored_json_unreadable",)"
                      R"("message":"missing field `cacheLimitBytes` at line 1 column 16"})");
}

TEST(ProjectionReader, Table) {
  // Two fields are enough in the object form, and the other eight read as absent.
  const auto flat = read_projection_info(R"({"type":"flat","horizontalFov":90})");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->horizontal_fov, 90.0);
  EXPECT_FALSE(flat->vertical_fov);
  EXPECT_FALSE(flat->cropped_top_pixels);
  EXPECT_EQ(read_projection_info(R"({"type":"x","horizontalFov":1,"fullWidthPixels":4294967295})")->full_width_pixels,
            4294967295u);
  // As an array the record needs its ten places, so eight nulls follow the type and the field of
  // view. `["flat",90]` fails below with length 2.
  EXPECT_EQ(read_projection_info(R"(["cylindrical",360,null,null,null,null,null,null,null,null])")->type,
            "cylindrical");
  expect_refusals(
      read_projection_info,
      {
          {R"({"horizontalFov":360})", "missing field `type` at line 1 column 21"},
          {R"({"type":"flat","horizontalFov":1,"fullWidthPixels":-5})",
           "invalid value: integer `-5`, expected u32 at line 1 column 53"},
          {R"(["flat",90])", "invalid length 2, expected struct ProjectionInfo with 10 elements at line 1 column 11"},
      });
}

TEST(ProjectionReader, ColumnFallbackIsFlat) {
  // The stored 360 is not carried over. The fallback has its own field of view of 1.0, so a partly
  // valid text leaves no trace in the result.
  const auto fallback = projection_from_column(R"({"horizontalFov":360})");
  EXPECT_EQ(fallback.type, "flat");
  EXPECT_EQ(fallback.horizontal_fov, 1.0);
  EXPECT_EQ(fallback, fallback_projection());
  EXPECT_EQ(projection_from_column(R"({"type":"equirectangular","horizontalFov":360})").type, "equirectangular");
}

// The stored-JSON conventions themselves are covered with this record by the
// JSON module's tests; here only what the pixel-size reader adds.
TEST(PixelSizeReader, ZeroSizeAndBothForms) {
  // Zero is accepted as a size, so callers that divide by width or height must check for it
  // themselves. Both fields are required in either form.
  EXPECT_EQ(*read_photo_pixel_size(R"({"width":0,"height":0})"), (models::PhotoPixelSize{0, 0}));
  EXPECT_EQ(*read_photo_pixel_size("[1,2]"), (models::PhotoPixelSize{1, 2}));
  expect_refusals(read_photo_pixel_size,
                  {
                      {"{}", "missing field `width` at line 1 column 2"},
                      {"[1]", "invalid length 1, expected struct PhotoPixelSize with 2 elements at line 1 column 3"},
                  });
}

}  // namespace
}  // namespace lumivora::model_helpers::settings_reader_cases
