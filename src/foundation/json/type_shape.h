#pragma once
// The JSON shape of a type, walked from the same declarations the codec
// reads and writes by (json_record(), json_variants(), the standard
// containers), for tools that describe the program's records to other
// languages. A type the codec knows but this does not is a compile error:
// specialize Shape<T> beside its Codec<T>.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/record.h"

namespace lumivora::json {

struct TypeShape;
using ShapeRef = const TypeShape& (*)();

enum class ShapeKind : std::uint8_t {
  Boolean,
  Number,
  String,
  Any,
  Nullable,
  List,
  Tuple,
  Map,
  Variants,
  Record,
  Tagged
};

struct ShapeField {
  std::string_view key;
  ShapeRef type;
  bool readable = true;
  bool read_required = true;  // neither defaulted nor optional
  WriteRule write_rule = WriteRule::NullIfAbsent;
  bool member_optional = false;
};

// A record tagged by one key whose base members stand beside the members of
// its alternative.
struct TaggedAlternative {
  std::string_view tag;
  ShapeRef record;
};

struct TypeShape {
  ShapeKind kind = ShapeKind::Any;
  std::string_view name;        // Record, Tagged: the record's name as messages carry it
  std::vector<ShapeRef> items;  // Nullable, List, Map: the one inner type; Tuple: each element
  std::vector<std::string_view> variants;
  std::vector<ShapeField> fields;  // Record
  std::string_view tag_key;        // Tagged
  ShapeRef base = nullptr;         // Tagged
  std::vector<TaggedAlternative> alternatives;
};

template <class T, class Enable = void>
struct Shape;

template <class T>
const TypeShape& shape_of() {
  static const TypeShape shape = Shape<std::remove_cvref_t<T>>::make();
  return shape;
}

namespace detail {
inline TypeShape leaf(ShapeKind kind) {
  TypeShape shape;
  shape.kind = kind;
  return shape;
}
template <class... T>
TypeShape around(ShapeKind kind) {
  TypeShape shape = leaf(kind);
  shape.items = {&shape_of<T>...};
  return shape;
}
}  // namespace detail

template <>
struct Shape<bool> {
  static TypeShape make() { return detail::leaf(ShapeKind::Boolean); }
};
template <class T>
struct Shape<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static TypeShape make() { return detail::leaf(ShapeKind::Number); }
};
template <>
struct Shape<std::string> {
  static TypeShape make() { return detail::leaf(ShapeKind::String); }
};
template <>
struct Shape<Value> {
  static TypeShape make() { return detail::leaf(ShapeKind::Any); }
};
template <class T>
struct Shape<std::optional<T>> {
  static TypeShape make() { return detail::around<T>(ShapeKind::Nullable); }
};
template <class T>
struct Shape<std::vector<T>> {
  static TypeShape make() { return detail::around<T>(ShapeKind::List); }
};
template <class T, std::size_t N>
struct Shape<std::array<T, N>> {
  static TypeShape make() { return detail::around<T>(ShapeKind::List); }
};
template <class V>
struct Shape<std::map<std::string, V>> {
  static TypeShape make() { return detail::around<V>(ShapeKind::Map); }
};
template <class... T>
struct Shape<std::tuple<T...>> {
  static TypeShape make() { return detail::around<T...>(ShapeKind::Tuple); }
};
template <class E>
struct Shape<E, std::enable_if_t<Enumeration<E>>> {
  static TypeShape make() {
    TypeShape shape = detail::leaf(ShapeKind::Variants);
    for (auto name : detail::variant_names<E>()) shape.variants.push_back(name);
    return shape;
  }
};
template <class R>
struct Shape<R, std::enable_if_t<Record<R>>> {
  static TypeShape make() {
    static constexpr auto desc = R::json_record();
    TypeShape shape = detail::leaf(ShapeKind::Record);
    shape.name = desc.name;
    detail::for_each_field(desc, [&](const auto& f, std::size_t) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      constexpr bool optional = detail::is_optional<M>::value;
      shape.fields.push_back({f.key, &shape_of<M>, f.readable, !f.defaulted && !optional, f.write_rule, optional});
      return true;
    });
    return shape;
  }
};

// A record tagged by `key`, its base members beside its alternative's.
inline TypeShape tagged(std::string_view name, std::string_view key, ShapeRef base,
                        std::vector<TaggedAlternative> alternatives) {
  TypeShape shape = detail::leaf(ShapeKind::Tagged);
  shape.name = name;
  shape.tag_key = key;
  shape.base = base;
  shape.alternatives = std::move(alternatives);
  return shape;
}

// The shape of a type written as a JSON string by its own codec.
struct StringShape {
  static TypeShape make() { return detail::leaf(ShapeKind::String); }
};

}  // namespace lumivora::json
