/*
 * Reads an HTTP Range value into inclusive offsets that lie inside the file, or gives a 416
 * rejection with its text. The three forms "a-b", "a-" and "-n" are told apart by which side of
 * the first dash is empty, and a final check covers the bounds for all of them.
 */
#include "platform/byte_range.h"

#include <algorithm>
#include <limits>

namespace lumivora::platform {

namespace {

// At most one leading "+", then digits, below 2^64.
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Tests before multiplying, so the value cannot wrap: 18446744073709551615 is accepted and a
    // last digit of 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

RangeRejection reject(const char* text) { return RangeRejection{416, text}; }

}  // namespace

bool is_plain_header_value(const std::string& value) {
  // An empty value passes, since no byte breaks the rule.
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::variant<ByteRange, RangeRejection> parse_byte_range(const std::string& value, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (value.compare(0, kPrefix.size(), kPrefix) != 0) return reject("Invalid byte range");
  const std::string_view spec = std::string_view(value).substr(kPrefix.size());
  // An empty file is refused here, before size - 1 below would wrap around.
  if (spec.find(',') != std::string_view::npos || size == 0) return reject("Unsupported byte range");
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return reject("Invalid byte range");
  const std::string_view left = spec.substr(0, dash), right = spec.substr(dash + 1);
  ByteRange range;
  if (!left.empty()) {
    auto first = range_number(left);
    if (!first) return reject("Invalid byte range");
    range.first = *first;
    range.last = size - 1;
    if (!right.empty()) {
      auto last = range_number(right);
      if (!last) return reject("Invalid byte range");
      // An end past the file is cut back: for 1000 bytes, "900-5000" gives 900 to 999.
      range.last = std::min(*last, size - 1);
    }
  } else {
    if (right.empty()) return reject("Invalid byte range");
    auto n = range_number(right);
    if (!n) return reject("Invalid byte range");
    // The suffix form asks for the last n bytes: of 1000, "-200" gives 800 to 999, and "-5000"
    // gives the whole file.
    range.first = *n > size ? 0 : size - *n;
    range.last = size - 1;
  }
  // Catches a start beyond the end, a reversed range such as "5-3", and "-0", whose start equals
  // the size.
  if (range.first >= size || range.last < range.first) return reject("Byte range is outside the photo");
  return range;
}

}  // namespace lumivora::platform
