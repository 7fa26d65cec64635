/*
 * Reads photo metadata from JSON, where no field of the object form is required, and pins down
 * which values are refused and with what message. Type and range of a value are checked, but not
 * whether it makes sense. The column variant builds on the same format but returns empty metadata
 * in place of an error.
 */
#include "model_helpers/photo_metadata_reader.h"

#include <gtest/gtest.h>

namespace lumivora::model_helpers::photo_metadata_reader_cases {
namespace {

TEST(PhotoMetadataReader, ReadsTypesOnly) {
  const auto empty = read_photo_metadata("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, models::PhotoMetadata{});

  // `ISO` differs from `iso` by case, so it counts as unknown and its nested value is skipped
  // without touching the 100 already read.
  const auto some = read_photo_metadata(R"({"iso":100,"focalLengthMm":8,"whiteBalance":"","hdr":"bracket",)"
                                        R"("bracketShot":1,"bracketShots":3,"ISO":{"nested":[1,{}]}})");
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(some->iso, 100u);
  EXPECT_EQ(some->focal_length_mm, 8.0);
  EXPECT_EQ(some->white_balance, "");  // an empty text stays a text
  EXPECT_EQ(some->hdr, "bracket");
  EXPECT_EQ(some->bracket_shots, 3u);
  EXPECT_FALSE(some->camera_make);

  EXPECT_EQ(read_photo_metadata(R"({"iso":4294967295})")->iso, 4294967295u);
  // Zero is a stored value and stays distinct from null, which reads as an absent field.
  EXPECT_EQ(read_photo_metadata(R"({"iso":0,"focalLengthMm":null})")->iso, 0u);
  EXPECT_FALSE(read_photo_metadata(R"({"iso":0,"focalLengthMm":null})")->focal_length_mm);
  EXPECT_EQ(*read_photo_metadata(R"({"Camera":1,"ISO":[[]]})"), models::PhotoMetadata{});

  // The array form must supply all 16 fields, with null standing for absent ones. `{}` is
  // accepted, yet `[]` is refused below.
  std::string sixteen_nulls = "[null";
  for (int i = 1; i < 16; ++i) sixteen_nulls += ",null";
  EXPECT_EQ(*read_photo_metadata(sixteen_nulls + "]"), models::PhotoMetadata{});
}

TEST(PhotoMetadataReader, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A number with a point or an exponent is floating point even when whole, so 1e2 is refused for
  // iso and printed as 100.0. A repeated key is an error even if its first value was null.
  const Case cases[] = {
      {R"({"iso":100.0})", "invalid type: floating point `100.0`, expected u32 at line 1 column 12"},
      {R"({"iso":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 10"},
      {R"({"iso":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"iso":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {R"({"hdr":null,"hdr":"merged"})", "duplicate field `hdr` at line 1 column 17"},
      {R"({"cameraMake":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {R"({"focalLengthMm":"8"})", "invalid type: string \"8\", expected f64 at line 1 column 20"},
      {"[]", "invalid length 0, expected struct PhotoMetadata with 16 elements at line 1 column 2"},
      {"null", "invalid type: null, expected struct PhotoMetadata at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct PhotoMetadata at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct PhotoMetadata at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    const auto read = read_photo_metadata(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

TEST(PhotoMetadataReader, ColumnFallbackHidesEveryField) {
  // An absent column and an unreadable one give the same empty metadata, so a caller cannot tell
  // them apart from this result.
  EXPECT_EQ(photo_metadata_from_column(std::nullopt), models::PhotoMetadata{});
  // One bad field hides the valid ones too.
  EXPECT_EQ(photo_metadata_from_column(R"({"cameraMake":"Cam","iso":100.0})"), models::PhotoMetadata{});
  EXPECT_EQ(photo_metadata_from_column(R"({"cameraMake":"Cam"})").camera_make, "Cam");
}

}  // namespace
}  // namespace lumivora::model_helpers::photo_metadata_reader_cases
