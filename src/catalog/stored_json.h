#pragma once
// A strict reader of the JSON texts the catalog stores, for the columns whose
// unreadable text falls back to a default without a message (projection,
// capture metadata, edit recipe parts, upload headers). The settings text,
// whose reader's message reaches the user, does not go through here.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumivora::catalog::stored_json {

struct Node;
using Members = std::vector<std::pair<std::string, Node>>;
using Elements = std::vector<Node>;

struct Node {
  struct Number {
    double value = 0;
    bool integer = false;
    bool negative = false;
    std::uint64_t magnitude = 0;  // exact for integers that fit
  };
  std::variant<std::nullptr_t, bool, Number, std::string, Elements, Members> data = nullptr;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const Number* number() const { return std::get_if<Number>(&data); }
  const std::string* string() const { return std::get_if<std::string>(&data); }
  const bool* boolean() const { return std::get_if<bool>(&data); }
  const Elements* array() const { return std::get_if<Elements>(&data); }
  const Members* object() const { return std::get_if<Members>(&data); }
  // The member named `key`; nullptr when absent or not an object. A repeated
  // key makes parse() fail, so the first match is the only one.
  const Node* find(std::string_view key) const;
};

// The whole text must be one value with only white space around it.
std::optional<Node> parse(std::string_view text);

// A number read as a double; nullopt for a missing key, null or another type.
std::optional<double> number_member(const Node& object, std::string_view key);
std::optional<std::uint32_t> u32_member(const Node& object, std::string_view key);
std::optional<std::string> string_member(const Node& object, std::string_view key);

}  // namespace lumivora::catalog::stored_json
