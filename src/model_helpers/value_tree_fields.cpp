/*
 * Sets fields on an in-memory JSON object. The typed helpers wrap their argument in a JSON value
 * and go through add_value_field, which alone decides where the member goes and whether the target
 * can take it.
 */
#include "model_helpers/value_tree_fields.h"

#include <algorithm>

namespace lumivora::model_helpers {

json::Status add_value_field(json::Value& object, std::string_view key, json::Value value) {
  if (object.is_null()) object = json::Value::object();
  // A target of another type is refused before anything changes, so it keeps its value.
  if (!object.is_object()) return json::failure("invalid type: expected a map to add `" + std::string(key) + "` to");
  json::Object& members = object.as_object();
  // The binary search relies on the members already being in key order. Adding "b" to members "a"
  // and "c" stops at "c", and the new member goes in before it.
  auto at = std::lower_bound(members.begin(), members.end(), key,
                             [](const json::Member& m, std::string_view k) { return m.key < k; });
  if (at != members.end() && at->key == key) {
    at->value = std::move(value);
  } else {
    members.insert(at, json::Member{std::string(key), std::move(value)});
  }
  return {};
}

json::Status add_u32_field(json::Value& object, std::string_view key, std::uint32_t value) {
  return add_value_field(object, key, json::Value(static_cast<std::uint64_t>(value)));
}

json::Status add_number_field(json::Value& object, std::string_view key, double value) {
  return add_value_field(object, key, std::isfinite(value) ? json::Value(value) : json::Value(nullptr));
}

json::Status add_text_field(json::Value& object, std::string_view key, std::string_view value) {
  return add_value_field(object, key, json::Value(value));
}

json::Status add_bool_field(json::Value& object, std::string_view key, bool value) {
  return add_value_field(object, key, json::Value(value));
}

}  // namespace lumivora::model_helpers
