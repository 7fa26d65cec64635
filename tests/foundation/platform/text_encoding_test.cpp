/*
 * Covers the text helpers byte by byte: cleaning file names, hex and Base64 output, splitting,
 * UTF-8 checking and repair, and trimming. Inputs are written as escaped bytes so that malformed
 * sequences can be given exactly. Some literals are split in two because a hex escape would
 * otherwise swallow a following letter such as b as another digit.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace lumivora::platform::text_utilities_cases {
namespace {

// Starts the filter on an empty string, since filters append to their output and do not clear it.
template <class Filter>
std::string filtered(Filter filter, std::string_view source) {
  std::string out;
  filter(source, out);
  return out;
}

// Steps over one whole character at a time. The length returned must be at least one for text that
// is not empty, or the loop would not end.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(utf8_character_length(text));
    ++count;
  }
  return count;
}

const auto edit = [](std::string_view s, std::string& o) { filter_edit_file_name(s, o); };

TEST(FileNameFilters, ReplacedCharactersByRule) {
  struct Case {
    const char* source;
    const char* edit;
  };
  // In these cases the tab, slash, colon and backslash become hyphens, while quotes, * ? < > and |
  // pass through. Accented letters, spaces and plus signs are kept as well.
  const Case cases[] = {
      {"a\"b\tc", "a\"b-c"},
      {"a/b:c", "a-b-c"},
      {"x*?<>|\\y", "x*?<>|-y"},
      {"\xC3\xA9t\xC3\xA9 +1", "\xC3\xA9t\xC3\xA9 +1"},
      {"Lumivora_0.7.0-setup.AppImage", "Lumivora_0.7.0-setup.AppImage"},
      // A byte that is not UTF-8 becomes one hyphen, keeping the output valid text.
      {"a\xFF"
       "b",
       "a-b"},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(edit, c.source), c.edit) << c.source;
}

TEST(FileNameFilters, LimitsCountCharactersNotBytes) {
  const std::string long_name(200, 'n');
  EXPECT_EQ(filtered(edit, long_name).size(), 120u);
  std::string emoji;
  for (int i = 0; i < 130; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string kept = filtered(edit, emoji);
  EXPECT_EQ(character_count(kept), 120u);
  // Each emoji takes four bytes, so 120 of them are 480 bytes; a limit counted in bytes would have
  // kept only 30.
  EXPECT_EQ(kept.size(), 480u);
  // Appends to what the output already holds.
  std::string out = "prefix-";
  filter_edit_file_name("a:b", out);
  EXPECT_EQ(out, "prefix-a-b");
}

TEST(HexLower, TwoDigitsPerByte) {
  // The byte 0x0f must give "0f": dropping the leading zero would make the text ambiguous.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

TEST(SplitParts, EmptyPiecesKept) {
  // Three separators give four pieces, and an empty source still gives one. The pieces are views
  // into the source, which must outlive them.
  EXPECT_EQ(collect_split_parts(";a;;b", ';'), (std::vector<std::string_view>{"", "a", "", "b"}));
  EXPECT_EQ(collect_split_parts("", ';'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(collect_split_parts("a;", ';'), (std::vector<std::string_view>{"a", ""}));
}

TEST(Utf8, ValidityRules) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));              // cut short
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  // Long ASCII runs are passed a word at a time: a bad byte inside or after one still counts.
  EXPECT_TRUE(
      is_valid_utf8("01234567\xC3\xA9"
                    "89abcdefghijklmnop"));
  // The bad byte is the eighth, so it falls at the very end of the first eight-byte word.
  EXPECT_FALSE(
      is_valid_utf8("0123456\xFF"
                    "89abcdefghijklmnop"));
  // Sixteen ASCII bytes fill two words exactly, leaving a lone lead byte that has to be caught at
  // the end.
  EXPECT_FALSE(is_valid_utf8("0123456789abcdef\xC3"));
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  // The lengths cover each padding case: one byte over a multiple of three gives two equals signs,
  // two bytes give one. The last case reaches + and /, values 62 and 63, which tell the standard
  // alphabet from the URL one.
  const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
  for (const Case& c : cases) {
    // The length is found by looking for the terminator, so a case here cannot contain a zero
    // byte.
    const std::string_view b(c.bytes);
    EXPECT_EQ(base64_standard({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}), c.text);
  }
}

TEST(Utf8Lossy, OneReplacementPerMaximalIllFormedPart) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // E2 82 is a correct start that was cut short, so both bytes share one replacement. ED cannot be
  // followed by A0, so the surrogate breaks into three separate bad bytes and gets three.
  const Case cases[] = {{"a\xE2\x82"
                         "b",
                         "a\xEF\xBF\xBD"
                         "b"},                                                     // cut 3-byte sequence
                        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // two bad bytes
                        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
                        {"a\xC3\xA9\xFF"
                         "b\xE2\x82",
                         "a\xC3\xA9\xEF\xBF\xBD"
                         "b\xEF\xBF\xBD"},
                        {"\xC3\xA9", "\xC3\xA9"},
                        {"0123456\xFF"
                         "89abcdefgh",
                         "0123456\xEF\xBF\xBD"
                         "89abcdefgh"},  // inside an ASCII word
                        {"0123456789abcdef\xE2\x82", "0123456789abcdef\xEF\xBF\xBD"}};
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}), c.text);
  }
}

TEST(UnicodeTrim, TrimsUnicodeWhiteSpaceOnly) {
  // The ideographic space in front and the no-break space behind are multi-byte characters, so
  // trimming bytewise for ASCII blanks would leave them.
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 value\xC2\xA0\t"), "value");
  EXPECT_EQ(trim_unicode_whitespace("  "), "");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
}

}  // namespace
}  // namespace lumivora::platform::text_utilities_cases
