#pragma once
#include <algorithm>
#include <array>
#include <iterator>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/messages.h"
#include "json/text_source.h"
#include "json/value.h"
#include "json/value_source.h"
#include "json/writer.h"
#include "platform/try.h"

namespace lumivora::json {

// Codec<T> reads and writes one type:
//   template <class S> static Status read(S& source, T& out);   // S: TextSource or ValueSource
//   static void write(Writer& w, const T& v);
//   static constexpr std::string_view expected = "...";          // reader wording
// Provided for bool, the integer types, float/double, std::string,
// std::optional, std::vector, std::map<std::string, V>, std::tuple (fixed
// arrays), Value, enumerations that declare json_variants() and records that
// declare json_record() (json/record.h). Specialize it for other types.
template <class T, class Enable = void>
struct Codec;

namespace detail {
// Asks for huge pages behind the room reserved for a long list before it is
// written: a list of tens of megabytes then faults a few dozen times instead
// of thousands.
void advise_list_room(const void* data, std::size_t bytes);
template <class S>
Result<Atom> head(S& s) {
  Atom a;
  LUMIVORA_TRY(s.next(a));
  return a;
}
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return is_signed ? "i8" : "u8";
    case 2:
      return is_signed ? "i16" : "u16";
    case 4:
      return is_signed ? "i32" : "u32";
    default:
      return is_signed ? "i64" : "u64";
  }
}
}  // namespace detail

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  template <class S>
  static Status read(S& s, bool& out) {
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind != Kind::Bool) return s.fail(invalid_type(a, expected));
    out = a.boolean;
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// Integers: exact JSON integers within the type's range. Out of range is an
// invalid value; a fraction or exponent an invalid type ("floating point").
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view expected = detail::integer_name<T>();
  template <class S>
  static Status read(S& s, T& out) {
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind == Kind::UInt) {
      if (a.uint > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return s.fail(invalid_value(a, expected));
      out = static_cast<T>(a.uint);
      return {};
    }
    if (a.kind == Kind::Int) {
      if constexpr (std::is_signed_v<T>) {
        if (a.sint >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(a.sint);
          return {};
        }
      }
      return s.fail(invalid_value(a, expected));
    }
    return s.fail(invalid_type(a, expected));
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) w.sint(v);
    else w.uint(v);
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr std::string_view expected = sizeof(T) == 4 ? "f32" : "f64";
  template <class S>
  static Status read(S& s, T& out) {
    auto a = LUMIVORA_TRY(detail::head(s));
    switch (a.kind) {
      case Kind::UInt:
        out = static_cast<T>(a.uint);
        return {};
      case Kind::Int:
        out = static_cast<T>(a.sint);
        return {};
      case Kind::Float:
        out = static_cast<T>(a.real);
        return {};
      default:
        return s.fail(invalid_type(a, expected));
    }
  }
  static void write(Writer& w, T v) { w.real(static_cast<double>(v)); }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static Status read(S& s, std::string& out) {
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind != Kind::String) return s.fail(invalid_type(a, expected));
    out.assign(a.text);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// null (or, inside a record, an absent key) gives nullopt.
template <class T>
struct Codec<std::optional<T>> {
  static constexpr std::string_view expected = Codec<T>::expected;
  template <class S>
  static Status read(S& s, std::optional<T>& out) {
    auto null = LUMIVORA_TRY(s.take_null());
    if (null) {
      out.reset();
      return {};
    }
    T inner{};
    LUMIVORA_TRY(Codec<T>::read(s, inner));
    out = std::move(inner);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  template <class S>
  static Status read(S& s, std::vector<T>& out) {
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind != Kind::Array) return s.fail(invalid_type(a, expected));
    LUMIVORA_TRY(s.begin_array());
    // Elements are read in place into chunks that never reallocate; a long
    // list is moved once into its final storage instead of on every growth.
    // An empty list allocates nothing.
    std::vector<T> items;
    const std::size_t hint = s.size_hint(sizeof(T));
    std::vector<std::vector<T>> full;
    std::size_t count = 0;
    for (;;) {
      auto more = LUMIVORA_TRY(s.next_element());
      if (!more) break;
      if (items.size() == items.capacity()) {
        const std::size_t next = items.empty() ? std::max<std::size_t>(hint, 4) : items.capacity() * 2;
        if (!items.empty()) full.push_back(std::move(items));
        items = {};
        items.reserve(next);
        detail::advise_list_room(items.data(), items.capacity() * sizeof(T));
      }
      LUMIVORA_TRY(Codec<T>::read(s, items.emplace_back()));
      ++count;
    }
    LUMIVORA_TRY(s.end_array());
    if (!full.empty()) {
      std::vector<T> all;
      all.reserve(count);
      for (auto& chunk : full) std::move(chunk.begin(), chunk.end(), std::back_inserter(all));
      std::move(items.begin(), items.end(), std::back_inserter(all));
      items = std::move(all);
    }
    out = std::move(items);
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// A fixed-length list: exactly N elements ("an array of length N").
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static constexpr std::string_view expected = "an array";
  template <class S>
  static Status read(S& s, std::array<T, N>& out) {
    static const std::string description = "an array of length " + std::to_string(N);
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind != Kind::Array) return s.fail(invalid_type(a, description));
    LUMIVORA_TRY(s.begin_array());
    std::array<T, N> items{};
    for (std::size_t i = 0; i < N; ++i) {
      auto more = LUMIVORA_TRY(s.next_element());
      if (!more) {
        LUMIVORA_TRY(s.end_array());
        return s.fail(invalid_length(i, description));
      }
      LUMIVORA_TRY(Codec<T>::read(s, items[i]));
    }
    LUMIVORA_TRY(s.end_array());
    out = items;
    return {};
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// A text-keyed map (e.g. request headers): a repeated key keeps its later
// value; written in key order.
template <class V>
struct Codec<std::map<std::string, V>> {
  static constexpr std::string_view expected = "a map";
  template <class S>
  static Status read(S& s, std::map<std::string, V>& out) {
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind != Kind::Object) return s.fail(invalid_type(a, expected));
    LUMIVORA_TRY(s.begin_object());
    std::map<std::string, V> items;
    for (;;) {
      auto key = LUMIVORA_TRY(s.next_key());
      if (!key) break;
      std::string k(*key);
      V item{};
      LUMIVORA_TRY(Codec<V>::read(s, item));
      items.insert_or_assign(std::move(k), std::move(item));
    }
    LUMIVORA_TRY(s.end_object());
    out = std::move(items);
    return {};
  }
  static void write(Writer& w, const std::map<std::string, V>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<V>::write(w, item);
    }
    w.end_object();
  }
};

// A fixed array of N values of possibly different types ("a tuple of size N"):
// array form only, exactly N elements.
template <class... T>
struct Codec<std::tuple<T...>> {
  static constexpr std::string_view expected = "a tuple";
  template <class S>
  static Status read(S& s, std::tuple<T...>& out) {
    static const std::string description = "a tuple of size " + std::to_string(sizeof...(T));
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind != Kind::Array) return s.fail(invalid_type(a, description));
    LUMIVORA_TRY(s.begin_array());
    std::tuple<T...> items{};
    Status st = read_elements(s, items, description, std::index_sequence_for<T...>{});
    if (!st) return st;
    LUMIVORA_TRY(s.end_array());
    out = std::move(items);
    return {};
  }
  static void write(Writer& w, const std::tuple<T...>& v) {
    w.begin_array();
    std::apply([&](const auto&... item) { (Codec<std::decay_t<decltype(item)>>::write(w, item), ...); }, v);
    w.end_array();
  }

 private:
  template <class S, std::size_t... I>
  static Status read_elements(S& s, std::tuple<T...>& items, const std::string& description,
                              std::index_sequence<I...>) {
    Status st;
    ((st = read_element<I>(s, items, description)) && ...);
    return st;
  }
  template <std::size_t I, class S>
  static Status read_element(S& s, std::tuple<T...>& items, const std::string& description) {
    auto more = LUMIVORA_TRY(s.next_element());
    if (!more) {
      LUMIVORA_TRY(s.end_array());
      return s.fail(invalid_length(I, description));
    }
    using E = std::tuple_element_t<I, std::tuple<T...>>;
    return Codec<E>::read(s, std::get<I>(items));
  }
};

// Any JSON value, held as is (members sorted and deduplicated when read).
template <>
struct Codec<Value> {
  static constexpr std::string_view expected = "any valid JSON value";
  template <class S>
  static Status read(S& s, Value& out) {
    return s.read_value(out);
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// Enumerations: declare, in the enum's namespace,
//   constexpr auto json_variants(MyEnum) { return std::array{
//       json::Variant<MyEnum>{"first", MyEnum::First}, ...}; }
// Read from the variant text, or (command inputs) from {"variant": null}.
template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class E>
concept Enumeration = std::is_enum_v<E> && requires {
  json_variants(E{});
};

namespace detail {
template <class E>
std::string_view variant_name(E v) {
  for (const auto& variant : json_variants(E{}))
    if (variant.value == v) return variant.name;
  return {};
}
template <class E>
std::span<const std::string_view> variant_names() {
  static const auto names = [] {
    constexpr auto variants = json_variants(E{});
    std::array<std::string_view, variants.size()> out{};
    for (std::size_t i = 0; i < variants.size(); ++i) out[i] = variants[i].name;
    return out;
  }();
  return names;
}
template <class E>
const E* find_variant(std::string_view name) {
  static constexpr auto variants = json_variants(E{});
  for (const auto& variant : variants)
    if (variant.name == name) return &variant.value;
  return nullptr;
}
}  // namespace detail

template <Enumeration E>
struct Codec<E> {
  static constexpr std::string_view expected = "variant identifier";
  template <class S>
  static Status read(S& s, E& out) {
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind == Kind::String) return pick(s, a.text, out);
    if (a.kind == Kind::Object) return read_map_form(s, out);
    if constexpr (S::positioned) return s.fail("expected value");
    else return s.fail(invalid_type(a, "string or map"));
  }
  static void write(Writer& w, E v) { w.string(detail::variant_name(v)); }

 private:
  template <class S>
  static Status pick(S& s, std::string_view name, E& out) {
    const E* found = detail::find_variant<E>(name);
    if (!found) return s.fail(unknown_variant(name, detail::variant_names<E>()));
    out = *found;
    return {};
  }
  // {"variant": null}
  template <class S>
  static Status read_map_form(S& s, E& out) {
    LUMIVORA_TRY(s.begin_object());
    if constexpr (!S::positioned) {
      if (s.members_left() != 1) return s.fail("invalid value: map, expected map with a single key");
    }
    auto key = LUMIVORA_TRY(s.next_key());
    if (!key) return s.fail("invalid value: map, expected map with a single key");
    LUMIVORA_TRY(pick(s, *key, out));
    auto a = LUMIVORA_TRY(detail::head(s));
    if (a.kind != Kind::Null) return s.fail(invalid_type(a, "unit"));
    auto more = LUMIVORA_TRY(s.next_key());
    if (more) return s.fail("invalid value: map, expected map with a single key");
    return s.end_object();
  }
};

}  // namespace lumivora::json
