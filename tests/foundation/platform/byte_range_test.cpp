/*
 * Checks how a byte range header is turned into an inclusive pair of positions for a file of known
 * length, or into a rejection with a text and a status. The result is a variant, so each table
 * case asserts which alternative it holds before reading it.
 */
#include <gtest/gtest.h>

#include "platform/byte_range.h"

namespace byte_range_cases {

using namespace lumivora::platform;

TEST(ParseByteRange, WorkedValuesForAThousandByteFile) {
  struct Case {
    std::string value;
    std::optional<ByteRange> range;
    // Null where a range is expected; the loop chooses its branch by range and does not read this
    // then.
    const char* rejection;
  };
  // With 1000 bytes the last position is 999, so an end of 5000 is clamped to it, while a start of
  // 1000 is refused. A leading minus counts from the end: -100 gives 900 to 999. The long number
  // is 2 to the power 64, one more than 64 bits hold.
  const std::vector<Case> cases = {
      {"bytes=0-", ByteRange{0, 999}, nullptr},
      {"bytes=100-199", ByteRange{100, 199}, nullptr},
      {"bytes=900-5000", ByteRange{900, 999}, nullptr},
      {"bytes=-100", ByteRange{900, 999}, nullptr},
      {"bytes=-5000", ByteRange{0, 999}, nullptr},
      {"bytes=+5-+9", ByteRange{5, 9}, nullptr},
      {"bytes=-0", {}, "Byte range is outside the photo"},
      {"bytes=1000-", {}, "Byte range is outside the photo"},
      {"bytes=5-3", {}, "Byte range is outside the photo"},
      {"bytes=0-1,5-6", {}, "Unsupported byte range"},
      {"bytes= 0-1", {}, "Invalid byte range"},
      {"bytes=-", {}, "Invalid byte range"},
      {"bytes=5", {}, "Invalid byte range"},
      {"bytes=+-5", {}, "Invalid byte range"},
      {"bytes=0-18446744073709551616", {}, "Invalid byte range"},
      {"Bytes=0-1", {}, "Invalid byte range"},
      {"", {}, "Invalid byte range"},
      {"0-1", {}, "Invalid byte range"},
  };
  for (const auto& c : cases) {
    auto result = parse_byte_range(c.value, 1000);
    if (c.range) {
      ASSERT_TRUE(std::holds_alternative<ByteRange>(result)) << c.value;
      EXPECT_EQ(std::get<ByteRange>(result), *c.range) << c.value;
    } else {
      ASSERT_TRUE(std::holds_alternative<RangeRejection>(result)) << c.value;
      EXPECT_EQ(std::get<RangeRejection>(result).text, c.rejection) << c.value;
      EXPECT_EQ(std::get<RangeRejection>(result).status, 416);
    }
  }
}

TEST(ParseByteRange, EmptyFilesHaveNoRanges) {
  // An empty file has no last position, so even an open range from 0 is refused.
  EXPECT_EQ(std::get<RangeRejection>(parse_byte_range("bytes=0-", 0)).text, "Unsupported byte range");
}

TEST(ParseByteRange, OnlyPlainHeaderValuesCount) {
  // A tab is allowed, but the DEL control byte and bytes above ASCII are not.
  EXPECT_TRUE(is_plain_header_value("bytes=0-1\t"));
  EXPECT_FALSE(is_plain_header_value("bytes=0-1\x7F"));
  EXPECT_FALSE(is_plain_header_value("bytes=\xC3\xA9"));
}

}  // namespace byte_range_cases
