#pragma once
// The program keeps code with heavy library dependencies (the window toolkit,
// FFmpeg, OpenCV, libheif, libcurl, libsecret) in libraries of its own that
// it opens on first use, so a start maps none of them. Each such library
// exports one function that returns its table of entry points; every table
// starts with a version taken from the table's declaration, so that a library
// left from a build with another table is refused instead of called.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace lumivora::program_module {

struct ModuleSpec {
  const char* file;   // "lumivora-video.so"
  const char* entry;  // the exported function returning the table
  const char* what;   // "video library", for messages
};

// Opens the library from beside the executable or, for an installed program,
// from <prefix>/lib/lumivora (never the working folder or a search path) and
// returns its table when its version is `version`. The library is never
// unloaded. The message names what is missing.
std::expected<const void*, std::string> open_module_table(const ModuleSpec& spec, std::uint32_t version);

// Writes a failure into a native entry point's error buffer: cut to
// length - 1 bytes and zero-terminated; a null buffer or a length of 0 drops it.
void write_module_error(char* buffer, std::size_t length, const std::string& message) noexcept;

namespace detail {

struct AnyMember {
  template <class T>
  operator T() const;
};

template <class Table, class... Seen>
consteval std::size_t member_count() {
  if constexpr (requires { Table{Seen{}..., AnyMember{}}; }) return member_count<Table, Seen..., AnyMember>();
  else return sizeof...(Seen);
}

// The declared types of a table's members, in order.
template <class Table>
auto member_types(Table& t) {
  constexpr std::size_t n = member_count<Table>();
  static_assert(n >= 1 && n <= 8, "a module table holds its version and one to seven entry points");
  if constexpr (n == 1) {
    auto& [a] = t;
    return std::type_identity<std::tuple<decltype(a)>>{};
  } else if constexpr (n == 2) {
    auto& [a, b] = t;
    return std::type_identity<std::tuple<decltype(a), decltype(b)>>{};
  } else if constexpr (n == 3) {
    auto& [a, b, c] = t;
    return std::type_identity<std::tuple<decltype(a), decltype(b), decltype(c)>>{};
  } else if constexpr (n == 4) {
    auto& [a, b, c, d] = t;
    return std::type_identity<std::tuple<decltype(a), decltype(b), decltype(c), decltype(d)>>{};
  } else if constexpr (n == 5) {
    auto& [a, b, c, d, e] = t;
    return std::type_identity<std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e)>>{};
  } else if constexpr (n == 6) {
    auto& [a, b, c, d, e, f] = t;
    return std::type_identity<
        std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f)>>{};
  } else if constexpr (n == 7) {
    auto& [a, b, c, d, e, f, g] = t;
    return std::type_identity<
        std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f), decltype(g)>>{};
  } else {
    auto& [a, b, c, d, e, f, g, h] = t;
    return std::type_identity<std::tuple<decltype(a), decltype(b), decltype(c), decltype(d), decltype(e), decltype(f),
                                         decltype(g), decltype(h)>>{};
  }
}
template <class Table>
using Members = typename decltype(member_types(std::declval<Table&>()))::type;

template <class T>
inline constexpr bool noexcept_entry = false;
template <class R, class... A>
inline constexpr bool noexcept_entry<R (*)(A...) noexcept> = true;

template <class Tuple>
struct Entries;
template <class Version, class... Entry>
struct Entries<std::tuple<Version, Entry...>> {
  static constexpr bool versioned = std::is_same_v<Version, std::uint32_t>;
  static constexpr bool all_noexcept = (noexcept_entry<Entry> && ...);
};

template <class T>
consteval std::string_view type_text() {
  return __PRETTY_FUNCTION__;
}

template <class T>
consteval std::uint32_t size_of() {
  if constexpr (std::is_void_v<T> || std::is_function_v<T>) return 0;
  else return sizeof(T);
}

template <class T>
struct EntryShape {
  static consteval std::uint32_t sizes() { return 0; }
};
template <class R, class... A>
struct EntryShape<R (*)(A...) noexcept> {
  static consteval std::uint32_t sizes() {
    std::uint32_t h = size_of<R>();
    ((h = h * 31 + size_of<std::remove_cvref_t<A>>()), ...);
    return h;
  }
};

consteval std::uint32_t fnv1a(std::string_view text, std::uint32_t h = 2166136261u) {
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

template <class Tuple>
struct ShapeHash;
template <class... M>
struct ShapeHash<std::tuple<M...>> {
  static consteval std::uint32_t value() {
    std::uint32_t h = 2166136261u;
    ((h = fnv1a(type_text<M>(), h) ^ EntryShape<M>::sizes()), ...);
    return h;
  }
};

}  // namespace detail

// A table starts with its version, then holds only noexcept entry points: an
// exception cannot cross a table, as each side's C++ runtime counts the
// exceptions in flight for itself.
template <class Table>
consteval bool valid_table() {
  using E = detail::Entries<detail::Members<Table>>;
  static_assert(E::versioned, "a module table starts with its std::uint32_t version");
  static_assert(E::all_noexcept, "every entry point in a module table is noexcept and catches at its edge");
  return true;
}

// A table's version, from its entry points' declared types and the sizes of
// what they pass: a library left from a build whose table differs is refused.
template <class Table>
consteval std::uint32_t table_version() {
  static_assert(valid_table<Table>());
  return detail::ShapeHash<detail::Members<Table>>::value();
}

// The type of a table's entry point for a function declared as F.
template <class F>
struct NoexceptPointer;
template <class R, class... A>
struct NoexceptPointer<R(A...)> {
  using type = R (*)(A...) noexcept;
};
template <class F>
using EntryPoint = typename NoexceptPointer<F>::type;

// An entry point for a table: calls F and turns an exception into the answer
// Fail gives for its message, so none crosses the table.
template <auto F, auto Fail, class Signature = decltype(F)>
struct Edge;
template <auto F, auto Fail, class R, class... A>
struct Edge<F, Fail, R (*)(A...)> {
  static R call(A... args) noexcept {
    try {
      return F(std::forward<A>(args)...);
    } catch (const std::exception& e) {
      return Fail(std::string_view(e.what()));
    } catch (...) {
      return Fail(std::string_view("an unknown failure"));
    }
  }
};
template <auto F, auto Fail>
inline constexpr auto edge = &Edge<F, Fail>::call;

// A Fail answering a fixed value (a failure status, null): for entry points
// whose own body already turns failures into one, so only the unforeseen
// reaches it.
template <auto Value>
decltype(Value) answers(std::string_view) noexcept {
  return Value;
}
inline void answers_nothing(std::string_view) noexcept {}

template <class Table>
std::expected<const Table*, std::string> open_module(const ModuleSpec& spec) {
  static_assert(offsetof(Table, version) == 0, "a module table starts with its version");
  auto table = open_module_table(spec, table_version<Table>());
  if (!table) return std::unexpected(table.error());
  return static_cast<const Table*>(*table);
}

}  // namespace lumivora::program_module
