/*
 * Reads, builds and compares JSON trees held in one variant. Lookup and building by key share
 * find(), which takes the last member of a repeated key. Building turns a null into the container
 * it needs; on any other wrong kind std::get throws std::bad_variant_access.
 */
#include "json/value.h"

#include <algorithm>

namespace lumivora::json {

// Non-negative integers are stored as UInt, so Value(5).as_int() takes the first branch and
// Value(-5) the second.
std::int64_t Value::as_int() const {
  if (kind() == Kind::UInt) return static_cast<std::int64_t>(std::get<std::uint64_t>(data_));
  return std::get<std::int64_t>(data_);
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::UInt:
      return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::Int:
      return static_cast<double>(std::get<std::int64_t>(data_));
    default:
      return std::get<double>(data_);
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// The outer cast removes only the const added to share the lookup.
Value* Value::find(std::string_view key) { return const_cast<Value*>(static_cast<const Value&>(*this).find(key)); }

// The returned reference lasts only until the next append to this object, which may move the
// members.
Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  if (Value* found = find(key)) return *found;
  Object& members = as_object();
  members.push_back(Member{std::string(key), Value()});
  return members.back().value;
}

void Value::push_back(Value v) {
  if (is_null()) data_ = Array{};
  as_array().push_back(std::move(v));
}

void Value::set(std::string_view key, Value v) { (*this)[key] = std::move(v); }

namespace {

bool same_members(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (const Member& m : a) {
    auto it = std::find_if(b.begin(), b.end(), [&](const Member& o) { return o.key == m.key; });
    if (it == b.end() || !(it->value == m.value)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared first, so UInt 1 and Float 1.0 differ although as_double() gives 1 for
  // both.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::UInt:
      return a.as_uint() == b.as_uint();
    case Kind::Int:
      return a.as_int() == b.as_int();
    case Kind::Float:
      return a.as_double() == b.as_double();
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array:
      return a.as_array() == b.as_array();
    case Kind::Object:
      return same_members(a.as_object(), b.as_object());
  }
  return false;
}

}  // namespace lumivora::json
