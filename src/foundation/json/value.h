#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/failure.h"

namespace lumivora::json {

// Every reader and writer failure is the user's message text.
using Status = Outcome<void>;
template <class T>
using Result = Outcome<T>;

class Value;
struct Member;
using Array = std::vector<Value>;
// Members in insertion order. Parsing keeps the first position of a repeated
// key with its last value; the writer lists members in ascending byte order.
using Object = std::vector<Member>;

// The kind of a JSON value. Numbers keep the integer/float distinction:
// UInt holds every non-negative integer that fits 64 bits, Int only negative
// integers, Float everything else (fractions, exponents, -0, out-of-range
// integers).
enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

// A generic JSON value tree.
class Value {
 public:
  // The members that make or assign the variant are defined below Member: clang
  // builds the variant's members where they are first named, and its vector of
  // members needs Member complete.
  Value() noexcept;
  Value(std::nullptr_t);
  Value(bool v);
  Value(int v);
  Value(unsigned v);
  Value(long v);
  Value(unsigned long v);
  Value(long long v);
  Value(unsigned long long v);
  Value(double v);
  Value(std::string v);
  Value(std::string_view v);
  Value(const char* v);
  Value(Array v);
  Value(Object v);

  static Value object();
  static Value array();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling one on another kind is a programming error (asserted).
  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_int() const;  // UInt values up to INT64_MAX too
  double as_double() const;     // any number, integers converted
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member named `key` of an object (last one if repeated), or nullptr
  // when absent or when this is not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Object member access for building: a null value becomes an empty object;
  // an absent key is appended.
  Value& operator[](std::string_view key);
  // Array append for building: a null value becomes an empty array.
  void push_back(Value v);
  // Sets `key` (replacing an existing member in place, else appending).
  void set(std::string_view key, Value v);

  // Structural equality; objects compare as key sets (order ignored), numbers
  // by kind and value.
  friend bool operator==(const Value& a, const Value& b);

 private:
  void set_signed(long long v);
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
};

inline void Value::set_signed(long long v) {
  if (v >= 0) data_ = static_cast<std::uint64_t>(v);
  else data_ = static_cast<std::int64_t>(v);
}
inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool v) : data_(v) {}
inline Value::Value(int v) { set_signed(v); }
inline Value::Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
inline Value::Value(long v) { set_signed(v); }
inline Value::Value(unsigned long v) : data_(static_cast<std::uint64_t>(v)) {}
inline Value::Value(long long v) { set_signed(v); }
inline Value::Value(unsigned long long v) : data_(static_cast<std::uint64_t>(v)) {}
inline Value::Value(double v) : data_(v) {}
inline Value::Value(std::string v) : data_(std::move(v)) {}
inline Value::Value(std::string_view v) : data_(std::string(v)) {}
inline Value::Value(const char* v) : data_(std::string(v)) {}
inline Value::Value(Array v) : data_(std::move(v)) {}
inline Value::Value(Object v) : data_(std::move(v)) {}
inline Value Value::object() { return Value(Object{}); }
inline Value Value::array() { return Value(Array{}); }

}  // namespace lumivora::json
