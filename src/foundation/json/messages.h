#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace lumivora::json {

// The head of the next value as a source reports it. Scalars are complete;
// for Array and Object only the kind is known (nothing consumed yet).
struct Atom {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;
  std::int64_t sint = 0;
  double real = 0;
  std::string_view text;  // String: decoded text, valid until the next source call
};

// What was found, in reader wording: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"a\"", "sequence", "map".
std::string describe_found(const Atom& a);
std::string describe_found(const Value& v);

// "invalid type: <found>, expected <expected>"
std::string invalid_type(const Atom& found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
std::string invalid_value(const Atom& found, std::string_view expected);
// "invalid length <n>, expected <expected>"
std::string invalid_length(std::size_t n, std::string_view expected);
// "missing field `k`", "duplicate field `k`"
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`, `c`" / "expected `a` or `b`" /
// "expected `a`" / ", there are no variants".
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);
// "struct R with m elements" ("with 1 element" for one field).
std::string struct_with_elements(std::string_view description, std::size_t fields);

}  // namespace lumivora::json
