#pragma once
// JSON text a body wrote itself, typed by what it holds: the text goes out
// unchanged, and whoever describes the answer (the page's generated types)
// still knows its type.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumivora::json {

template <class T>
class Written : public std::string {
 public:
  explicit Written(std::string text) : std::string(std::move(text)) {}
  // A written T is also a written T-or-null.
  template <class U>
  requires std::is_same_v<T, std::optional<U>> Written(Written<U> inner) : std::string(std::move(inner)) {}
};

// The written null of any T-or-null.
struct WrittenNull {
  template <class U>
  operator Written<std::optional<U>>() const {
    return Written<std::optional<U>>(std::string("null"));
  }
};

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
  char chars[N]{};
  consteval Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

// A value written member by member rather than from a record: the page knows
// it by the TypeScript type of this name, kept in step with its writer by hand.
template <Literal Name>
struct HandTyped {};

}  // namespace lumivora::json
