// A small strict JSON reader (RFC 8259) for the texts the engine reads back,
// such as Auto recipes. Duplicate keys: the last one counts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivora::photo_engine {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

struct JsonValue {
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>>
      value;

  const JsonObject* object() const;
  const JsonArray* array() const;
  const std::string* string() const;
  std::optional<double> number() const;
  const JsonValue* member(std::string_view key) const;
};

// Nothing when the text is not one valid JSON value (nesting is capped).
std::optional<JsonValue> parse_json(std::string_view text);

}  // namespace lumivora::photo_engine
