#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"

namespace lumivora::json {

// Records declare their fields once, for reading and writing:
//
//   struct PhotoPixelSize {
//     std::uint32_t width = 0;
//     std::uint32_t height = 0;
//     static constexpr auto json_record() {
//       return json::record<PhotoPixelSize>("PhotoPixelSize",
//           json::field("width", &PhotoPixelSize::width),
//           json::field("height", &PhotoPixelSize::height).or_default());
//     }
//   };
//
// Read rules: a plain field is required; .or_default() keeps the member's
// initial value when absent; a std::optional member is absent (nullopt) when
// its key is missing or null, but still takes its place in the array form
// unless it also has .or_default().
// Write rules: fields are written in declaration order; an absent optional is
// written as null unless .omit_if_absent(); .read_only() fields are never
// written, .write_only() fields never read.
// Readers accept the object form (unknown keys skipped, repeats refused in
// stored JSON, missing required keys reported in declaration order) and the
// array form (fields in declaration order).

enum class WriteRule : std::uint8_t { Always, NullIfAbsent, OmitIfAbsent, Never };

template <class R, class M, class C = Codec<M>>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M R::*member;
  bool defaulted = false;
  bool readable = true;
  WriteRule write_rule = WriteRule::NullIfAbsent;
  std::string_view alias_key{};

  constexpr Field or_default() const {
    return with([](Field& f) { f.defaulted = true; });
  }
  constexpr Field omit_if_absent() const {
    return with([](Field& f) { f.write_rule = WriteRule::OmitIfAbsent; });
  }
  constexpr Field read_only() const {
    return with([](Field& f) { f.write_rule = WriteRule::Never; });
  }
  constexpr Field write_only() const {
    return with([](Field& f) { f.readable = false; });
  }
  // A second key accepted when reading (reported as the field's own key).
  constexpr Field alias(std::string_view other) const {
    return with([other](Field& f) { f.alias_key = other; });
  }
  // Reads and writes the member with another codec (e.g. a time kept as
  // milliseconds but written as text).
  template <class C2>
  constexpr Field<R, M, C2> using_codec() const {
    return {key, member, defaulted, readable, write_rule, alias_key};
  }

  constexpr bool matches(std::string_view k) const { return k == key || (!alias_key.empty() && k == alias_key); }

 private:
  template <class F>
  constexpr Field with(F f) const {
    Field copy = *this;
    f(copy);
    return copy;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>{key, member};
}

template <class R, class... F>
struct RecordDesc {
  std::string_view name;
  bool variant = false;  // "struct variant <name>" instead of "struct <name>"
  std::tuple<F...> fields;
};

// name: the record's name as messages carry it ("struct <name>").
template <class R, class... F>
constexpr RecordDesc<R, F...> record(std::string_view name, F... fields) {
  return {name, false, std::tuple<F...>{fields...}};
}
// A variant of a tagged union: messages say "struct variant <name>".
template <class R, class... F>
constexpr RecordDesc<R, F...> variant_record(std::string_view name, F... fields) {
  return {name, true, std::tuple<F...>{fields...}};
}

template <class T>
concept Record = requires {
  T::json_record();
};

// Building blocks of the object form, for records read member by member
// (tagged unions, flattened records). `seen` has one flag per field.
template <class Desc>
constexpr std::size_t field_count(const Desc& d) {
  return std::tuple_size_v<decltype(d.fields)>;
}

// Reads the value of member `key` into its field. False (nothing read) when
// no readable field has that key; a field met twice fails as a duplicate.
template <class S, class R, class Desc, std::size_t N>
Result<bool> read_field(S& s, R& out, const Desc& d, std::string_view key, std::array<bool, N>& seen);

// After the last member: the first required field not seen fails as
// missing; unseen optional fields become absent, defaulted ones keep their
// initial values.
template <class S, class R, class Desc, std::size_t N>
Status finish_fields(S& s, R& out, const Desc& d, const std::array<bool, N>& seen);

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

template <class Desc>
std::string describe_record(const Desc& d) {
  return std::string(d.variant ? "struct variant " : "struct ") + std::string(d.name);
}

template <class Desc>
constexpr std::size_t readable_count(const Desc& d) {
  return std::apply([](const auto&... f) { return (std::size_t{0} + ... + (f.readable ? 1 : 0)); }, d.fields);
}

// Calls fn(field, index) for each field until fn returns false.
template <class Desc, class Fn>
constexpr void for_each_field(const Desc& d, Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        (fn(f, i++) && ...);
      },
      d.fields);
}

template <class S, class R, class Desc>
Status read_object_form(S& s, R& out, const Desc& d) {
  std::array<bool, std::tuple_size_v<decltype(d.fields)>> seen{};
  // Each field is read once whatever the order, and a repeat fails, so a
  // source may hand the members over as written.
  if constexpr (requires { s.members_in_text_order(); }) s.members_in_text_order();
  LUMIVORA_TRY(s.begin_object());
  for (;;) {
    auto key = LUMIVORA_TRY(s.next_key());
    if (!key) break;
    auto known = LUMIVORA_TRY(read_field(s, out, d, *key, seen));
    if (!known) LUMIVORA_TRY(s.skip_value());
  }
  LUMIVORA_TRY(s.end_object());
  return finish_fields(s, out, d, seen);
}

template <class S, class R, class Desc>
Status read_array_form(S& s, R& out, const Desc& d) {
  LUMIVORA_TRY(s.begin_array());
  Status st;
  std::size_t position = 0;
  for_each_field(d, [&](const auto& f, std::size_t) {
    if (!f.readable) return true;
    auto more = s.next_element();
    if (!more) {
      st = std::unexpected(std::move(more.error()));
      return false;
    }
    if (!*more) {
      if (f.defaulted) {
        ++position;
        return true;
      }
      if (auto closed = s.end_array(); !closed) {
        st = closed;
        return false;
      }
      st = s.fail(invalid_length(position, struct_with_elements(describe_record(d), readable_count(d))));
      return false;
    }
    ++position;
    using C = typename std::decay_t<decltype(f)>::codec;
    st = C::read(s, out.*(f.member));
    return static_cast<bool>(st);
  });
  if (!st) return st;
  return s.end_array();
}

}  // namespace detail

template <class S, class R, class Desc, std::size_t N>
Result<bool> read_field(S& s, R& out, const Desc& d, std::string_view key, std::array<bool, N>& seen) {
  Status st;
  bool known = false;
  detail::for_each_field(d, [&](const auto& f, std::size_t i) {
    if (!f.readable || !f.matches(key)) return true;
    known = true;
    if (seen[i]) {
      st = s.record_fail(duplicate_field(f.key), '}');
    } else {
      seen[i] = true;
      using C = typename std::decay_t<decltype(f)>::codec;
      st = C::read(s, out.*(f.member));
    }
    return false;
  });
  LUMIVORA_TRY(std::move(st));
  return known;
}

template <class S, class R, class Desc, std::size_t N>
Status finish_fields(S& s, R& out, const Desc& d, const std::array<bool, N>& seen) {
  Status st;
  detail::for_each_field(d, [&](const auto& f, std::size_t i) {
    if (seen[i] || !f.readable || f.defaulted) return true;
    using M = typename std::decay_t<decltype(f)>::member_type;
    if constexpr (detail::is_optional<M>::value) {
      (out.*(f.member)).reset();
      return true;
    } else {
      st = s.fail(missing_field(f.key));
      return false;
    }
  });
  return st;
}

// Reads a record in object or array form into `out` (which the caller
// default-constructed; defaulted fields keep their initial values).
template <class S, class R, class Desc>
Status read_record(S& s, R& out, const Desc& d) {
  auto a = LUMIVORA_TRY(detail::head(s));
  if (a.kind == Kind::Object) return detail::read_object_form(s, out, d);
  if (a.kind == Kind::Array) return detail::read_array_form(s, out, d);
  return s.fail(invalid_type(a, detail::describe_record(d)));
}

// Writes the members of a record without the enclosing braces (for tagged
// records that put their tag first).
template <class R, class Desc>
void write_record_members(Writer& w, const R& v, const Desc& d) {
  detail::for_each_field(d, [&](const auto& f, std::size_t) {
    using M = typename std::decay_t<decltype(f)>::member_type;
    using C = typename std::decay_t<decltype(f)>::codec;
    if (f.write_rule == WriteRule::Never) return true;
    const M& m = v.*(f.member);
    if constexpr (detail::is_optional<M>::value) {
      if (!m && f.write_rule == WriteRule::OmitIfAbsent) return true;
    }
    w.key(f.key);
    C::write(w, m);
    return true;
  });
}

template <class R, class Desc>
void write_record(Writer& w, const R& v, const Desc& d) {
  w.begin_object();
  write_record_members(w, v, d);
  w.end_object();
}

// A record read from source S (Writer: written) in many files is compiled
// once (LUMIVORA_JSON_READ_ONCE below), so other files only call it. These
// two are not inline: an inline one would still be instantiated, for
// inlining, in every optimized file that calls it.
template <class R, class S>
inline constexpr bool compiled_once = false;

template <class S, class R>
Status read_compiled(S& s, R& out);
template <class R>
void write_compiled(Writer& w, const R& v);

template <Record R>
struct Codec<R> {
  template <class S>
  static Status read(S& s, R& out) {
    if constexpr (compiled_once<R, S>) {
      return read_compiled(s, out);
    } else {
      static constexpr auto desc = R::json_record();
      return read_record(s, out, desc);
    }
  }
  static void write(Writer& w, const R& v) {
    if constexpr (compiled_once<R, Writer>) {
      write_compiled(w, v);
    } else {
      static constexpr auto desc = R::json_record();
      write_record(w, v, desc);
    }
  }
};

template <class S, class R>
Status read_compiled(S& s, R& out) {
  static constexpr auto desc = R::json_record();
  return read_record(s, out, desc);
}

template <class R>
void write_compiled(Writer& w, const R& v) {
  static constexpr auto desc = R::json_record();
  write_record(w, v, desc);
}

}  // namespace lumivora::json

// At global scope after the record: R's reads from source S (or its
// writes) are compiled in one file of its module, which holds the matching
// LUMIVORA_JSON_COMPILE_. Each expands to a whole declaration, so lists of
// them can be written once and expanded with either pair. Their arguments are
// types in declarations, where parentheses cannot go.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LUMIVORA_JSON_READ_ONCE(R, S)                                 \
  template <>                                                         \
  inline constexpr bool ::lumivora::json::compiled_once<R, S> = true; \
  extern template lumivora::json::Status lumivora::json::read_compiled(S&, R&);
#define LUMIVORA_JSON_WRITE_ONCE(R)                                                          \
  template <>                                                                                \
  inline constexpr bool ::lumivora::json::compiled_once<R, ::lumivora::json::Writer> = true; \
  extern template void lumivora::json::write_compiled(::lumivora::json::Writer&, const R&);

#define LUMIVORA_JSON_COMPILE_READ(R, S) template lumivora::json::Status lumivora::json::read_compiled(S&, R&);
#define LUMIVORA_JSON_COMPILE_WRITE(R) \
  template void lumivora::json::write_compiled(::lumivora::json::Writer&, const R&);
// NOLINTEND(bugprone-macro-parentheses)
