#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/messages.h"
#include "json/value.h"

namespace lumivora::json {

class ArgumentSource;

// Streaming reader over JSON text kept by the caller (stored JSON): members
// in text order, every message ending " at line L column C". Codecs and
// record readers drive it; most callers use read_json_text<T>() instead.
//
// Value heads: next() consumes a scalar whole and only peeks an array or
// object, so a type error on a container points before its bracket.
class TextSource {
 public:
  static constexpr bool positioned = true;
  static constexpr std::uint8_t nesting_budget = 128;

  explicit TextSource(std::string_view text) : text_(text) {}

  Status next(Atom& out);
  // True, with the literal consumed, when the next value is null.
  Result<bool> take_null();

  Status begin_array();         // consumes '[' (one unit of nesting budget)
  Result<bool> next_element();  // false at ']' (left for end_array)
  // Elements to reserve for the array just begun, each `element_size` bytes:
  // counted when it ends within its first elements, else reckoned from their
  // length (no byte of text is looked at ahead twice), at most eight bytes of
  // storage per byte of text.
  std::size_t size_hint(std::size_t element_size);
  Status end_array();     // consumes ']': "trailing characters"/"trailing comma" otherwise
  Status begin_object();  // consumes '{' (one unit of nesting budget)
  // The next key, or nullopt at '}' (left for end_object). The colon is read
  // by the next value call.
  Result<std::optional<std::string_view>> next_key();
  Status end_object();
  // Reads over one value without building it, with no nesting budget and no
  // recursion: any depth is refused only by malformed syntax.
  Status skip_value();
  // Reads one value into a generic tree (budget applies). With `dedupe_keys`
  // a repeated key keeps its last value (at its first position); otherwise
  // every member is kept as written (the held-back members of a tagged record).
  Status read_value(Value& out, bool dedupe_keys = true);

  // After the whole value: only whitespace may follow.
  Status finish();

  // A value-level error positioned at the last consumed byte.
  std::unexpected<Failure> fail(std::string_view message) const;
  // A record-level error: a closing `close` right ahead is consumed first.
  std::unexpected<Failure> record_fail(std::string_view message, char close);

 private:
  friend class ArgumentSource;  // reads command inputs over the same text, members out of order

  std::unexpected<Failure> syntax_error(std::string_view message) const;  // at the peeked byte
  std::unexpected<Failure> error_at(std::string_view message, std::size_t index) const;
  void skip_whitespace();
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  Status take_colon();
  Status read_literal(std::string_view rest);
  Status read_number(Atom& out);
  // After the opening quote. Without `decode` only the syntax is checked.
  Result<std::string_view> read_string(bool decode);
  Status read_escape(bool decode);
  Status enter();
  void leave() { ++budget_; }
  Status read_value_inner(Value& out, bool dedupe_keys);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t counted_end_ = 0;  // end of the array last counted by size_hint()
  std::uint8_t budget_ = nesting_budget;
  bool colon_pending_ = false;
  bool first_ = false;  // no element/member read yet in the innermost container
  std::string scratch_;
  // Pending elements and members of the generic values being read.
  std::vector<Value> element_stack_;
  std::vector<Member> member_stack_;
};

// Parses JSON text into a generic value: repeated keys keep the last value,
// nesting budget 128, positioned messages.
Result<Value> parse_json(std::string_view text);

}  // namespace lumivora::json
