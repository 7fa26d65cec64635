#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

// The two values the authorization test of a presigned upload rests on: the
// signed-headers query parameter of the URL and the checksum request header.
namespace lumivora::upload {

// 0..15 for a hex digit of either case, -1 for any other character.
int hex_digit_value(char c);

// ASCII letters compared without regard to case; other bytes exactly.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

// Decodes one application/x-www-form-urlencoded component: '+' is a space,
// "%XY" a byte; a '%' not followed by two hex digits stays as it is. Invalid
// UTF-8 in the result becomes U+FFFD.
std::string form_urlencoded_decode(std::string_view component);

// A resumable walk over the name/value pairs of a URL query (without '?').
class QueryPairs {
 public:
  explicit QueryPairs(std::string_view query) : rest_(query) {}
  // The decoded value of the next pair whose decoded name matches `name`
  // (ASCII case ignored), or nullopt when the query is used up.
  std::optional<std::string> find_query_value(std::string_view name);

 private:
  std::string_view rest_;
  bool done_ = false;
};

inline constexpr std::string_view kSignedHeadersParameter = "X-Amz-SignedHeaders";
inline constexpr std::string_view kChecksumHeader = "x-amz-checksum-sha256";

// Every value of X-Amz-SignedHeaders, in query order.
std::vector<std::string> collect_signed_headers_values(std::string_view query);

// Every value of the checksum header in a name -> value map, trimmed of
// Unicode white space at both ends, in the map's order.
template <class HeaderMap>
std::vector<std::string> collect_checksum_header_values(const HeaderMap& headers) {
  std::vector<std::string> values;
  for (const auto& [name, value] : headers) {
    if (equals_ascii_case_insensitive(name, kChecksumHeader))
      values.emplace_back(platform::trim_unicode_whitespace(value));
  }
  return values;
}

}  // namespace lumivora::upload
