#pragma once
// The program's JSON: a generic value tree, the reader of command inputs
// (generic values), the reader of stored JSON text, and the compact writer.
//
//   json::parse_json(text)            -> Result<Value>   text to generic value
//   json::read_json_value<T>(value)   -> Result<T>       command input: members in
//                                                         ascending key order, no positions
//   json::read_json_text<T>(text)     -> Result<T>       stored JSON: text order,
//                                                         repeats refused, " at line L column C"
//   json::write_json(v) / append_json(out, v)            compact text, records in
//                                                         declaration order
//   json::to_json_value(v)            -> Value           a record as a generic value
//
// Records declare their fields with json_record() (json/record.h),
// enumerations with json_variants() (json/codec.h); other types specialize
// json::Codec<T>.
#include <string>
#include <string_view>

#include "json/codec.h"
#include "json/messages.h"
#include "json/record.h"
#include "json/text_source.h"
#include "json/time_text.h"
#include "json/value.h"
#include "json/value_source.h"
#include "json/writer.h"

namespace lumivora::json {

// Reads T from stored JSON text; only whitespace may follow the value.
template <class T>
Result<T> read_json_text(std::string_view text) {
  TextSource source(text);
  T out{};
  LUMIVORA_TRY(Codec<T>::read(source, out));
  LUMIVORA_TRY(source.finish());
  return out;
}

// Reads T from a generic value (a command argument).
template <class T>
Result<T> read_json_value(const Value& value) {
  ValueSource source(value);
  T out{};
  LUMIVORA_TRY(Codec<T>::read(source, out));
  return out;
}

template <class T>
void append_json(std::string& out, const T& v) {
  Writer w(out);
  Codec<T>::write(w, v);
}

template <class T>
std::string write_json(const T& v) {
  std::string out;
  append_json(out, v);
  return out;
}

inline std::string write_json(const Value& v) { return write_value(v); }

// The generic value of what write_json(v) writes (objects then list their
// members in ascending key order when written).
template <class T>
Value to_json_value(const T& v) {
  auto parsed = parse_json(write_json(v));
  return parsed ? std::move(*parsed) : Value();
}

}  // namespace lumivora::json
