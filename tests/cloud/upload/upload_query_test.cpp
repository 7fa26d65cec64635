/*
 * Checks how signed-header values are read from a query string and how checksum values are picked
 * from a header map. Both lookups ignore the case of names, and the query walk also decodes
 * percent escapes.
 */
#include "upload/upload_query.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace lumivora::upload::upload_query_cases {
namespace {

TEST(SignedHeaders, EveryMatchingPairInQueryOrder) {
  struct Case {
    const char* query;
    std::vector<std::string> values;
  };
  // Names are decoded before they are compared, so X%2DAmz matches, and a plus sign in a value
  // becomes a space. A name without an equals sign yields an empty value, and the incomplete
  // escape in 100% stays as written.
  const Case cases[] = {
      {"X-Amz-Algorithm=AWS4&X-Amz-SignedHeaders=host%3Bx-amz-checksum-sha256&X-Amz-Signature=ab",
       {"host;x-amz-checksum-sha256"}},
      {"x-amz-signedheaders=host&X-AMZ-SIGNEDHEADERS=a+b", {"host", "a b"}},
      {"X-Amz-SignedHeaders", {""}},
      {"X%2DAmz-SignedHeaders=h&&X-Amz-SignedHeader=no", {"h"}},
      {"", {}},
      {"X-Amz-SignedHeaders=100%&other=%zz", {"100%"}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_signed_headers_values(c.query), c.values) << c.query;
}

TEST(SignedHeaders, WalkResumesAfterAMatch) {
  QueryPairs pairs("a=1&b=2&a=3");
  EXPECT_EQ(pairs.find_query_value("A"), "1");
  EXPECT_EQ(pairs.find_query_value("a"), "3");
  EXPECT_EQ(pairs.find_query_value("a"), std::nullopt);
}

TEST(ChecksumHeader, CaseInsensitiveNameTrimmedValue) {
  const std::map<std::string, std::string> headers = {{"X-Amz-Checksum-SHA256", "  q83v==\t"},
                                                      {"content-type", "image/jpeg"}};
  EXPECT_EQ(collect_checksum_header_values(headers), std::vector<std::string>{"q83v=="});
  const std::unordered_map<std::string, std::string> two = {{"x-amz-checksum-sha256", "a"},
                                                            {"X-AMZ-CHECKSUM-SHA256", "b"}};
  // Only the count is compared, because an unordered map gives no fixed order for the two values.
  EXPECT_EQ(collect_checksum_header_values(two).size(), 2u);
  EXPECT_TRUE(collect_checksum_header_values(std::map<std::string, std::string>{}).empty());
}

}  // namespace
}  // namespace lumivora::upload::upload_query_cases
