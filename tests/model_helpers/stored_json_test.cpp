/*
 * Follows a stored JSON column from reading to commit, using a small record made for the test.
 * Readable text gives its value and no report. Unreadable text gives the caller's fallback, a
 * mark, the error and one reported line, and the mark later decides whether a commit keeps the old
 * text.
 */
#include "model_helpers/stored_json.h"

#include <gtest/gtest.h>

namespace lumivora::model_helpers::stored_json_cases {
namespace {

// Equality is needed by the comparisons below, and json_record names the two required fields for
// the reader.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
  static constexpr auto json_record() {
    return json::record<Size>("Size", json::field("width", &Size::width), json::field("height", &Size::height));
  }
};

TEST(StoredColumn, ReadableTextIsNotMarked) {
  std::vector<std::string> lines;
  const auto column = read_stored_column<Size>("size_json", R"({"width":1,"height":2})", Size{},
                                               [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(column.value, (Size{1, 2}));
  EXPECT_FALSE(column.unreadable);
  EXPECT_TRUE(lines.empty());
  // The committed value equals the fallback, yet the new text is written, because the column was
  // readable and there is nothing to preserve.
  EXPECT_EQ(column_text_to_commit(column, Size{}, R"({"width":0,"height":0})"), R"({"width":0,"height":0})");
}

TEST(StoredColumn, UnreadableTextFallsBackWithOneLineAndIsKeptOnCommit) {
  std::vector<std::string> lines;
  const std::string stored = R"({"width":1})";
  // A fallback of 9 and 9 differs from both a default Size and the stored width of 1, so the
  // result can only have come from this argument.
  const auto column = read_stored_column<Size>("size_json", stored, Size{9, 9},
                                               [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(column.value, (Size{9, 9}));
  EXPECT_TRUE(column.unreadable);
  EXPECT_EQ(column.error, "missing field `height` at line 1 column 11");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0],
      R"({"column":"size_json","event":"stored_json_unreadable","message":"missing field `height` at line 1 column 11"})");
  // Committing the untouched fallback writes the stored text back; a value
  // the user changed replaces it.
  EXPECT_EQ(column_text_to_commit(column, Size{9, 9}, R"({"width":9,"height":9})"), stored);
  EXPECT_EQ(column_text_to_commit(column, Size{3, 4}, R"({"width":3,"height":4})"), R"({"width":3,"height":4})");
}

}  // namespace
}  // namespace lumivora::model_helpers::stored_json_cases
