#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace lumivora::json {

// The shortest text that reads back to the same double, laid out with at
// least one digit after the point ("1.0", "0.25") for decimal exponents -5..15
// and in exponent form otherwise ("1e+16", "1.25e-7"). Non-finite gives "null".
std::string number_text(double v);
void append_number(std::string& out, double v);

// A JSON string: quote and backslash escaped, \b \t \n \f \r for those
// controls, \u00xx for the other controls; everything else copied as is.
void append_string(std::string& out, std::string_view text);
// The same without the quotes: a string written in pieces escapes each piece.
void append_string_chars(std::string& out, std::string_view text);

// Index of the first byte at or after `i` that ends a plain run of string
// text: a quote, a backslash or a control character. Eight bytes at a time;
// the reader and the writer share it.
std::size_t string_run_end(std::string_view text, std::size_t i);

// Compact JSON writer appending to a caller's buffer. Commas are placed by
// the writer: call key() before each member value inside an object.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void null();
  void boolean(bool v);
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void real(double v);  // non-finite -> null
  void string(std::string_view v);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  // A generic value: object members in ascending byte order of their keys.
  void value(const Value& v);
  // Pasted as is: `json` must be one complete JSON value.
  void raw(std::string_view json);

  std::string& buffer() { return out_; }

 private:
  void separate();
  std::string& out_;
  bool need_comma_ = false;
};

// A generic value as compact text (sorted keys).
std::string write_value(const Value& v);

}  // namespace lumivora::json
