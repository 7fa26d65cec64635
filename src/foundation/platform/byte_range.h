#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lumivora::platform {

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // both inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
struct RangeRejection {
  int status = 416;
  std::string text;
};

// One "bytes=" range of a file of `size` bytes; several ranges are refused.
std::variant<ByteRange, RangeRejection> parse_byte_range(const std::string& value, std::uint64_t size);

// True when every byte is visible ASCII or a tab; other Range values count as absent.
bool is_plain_header_value(const std::string& value);

}  // namespace lumivora::platform
