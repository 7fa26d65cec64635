#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/messages.h"
#include "json/text_source.h"
#include "json/value.h"

namespace lumivora::json {

// Reader of command inputs straight from their JSON text, with the rules and
// messages of the generic-value reader (ValueSource): no positions, members
// visited in ascending byte order of their keys, a repeated key keeping its
// last value, leftover elements of a fixed list counted. Records are read
// without building a value tree, and strings that need no unescaping are
// copied once, from the text into the record.
//
// open() checks the text as check_json() does and, in the same pass, lists
// the members of every object in visiting order, so the reads meet no
// syntax error and never look for a member.
//
// unlisted() walks nothing ahead. Records read their members as written,
// which gives the same record whenever no field is repeated (a record sees
// each of its fields once in either order); other objects are listed when
// begun. A read from it that succeeds is the read of open(); one that fails
// says only that: the caller reads again from open() for the message.
class ArgumentSource {
 public:
  static constexpr bool positioned = false;

  // A source before the text's value, or the failure of check_json(text).
  static Result<ArgumentSource> open(std::string_view text);
  // `checked`: check_json(text) passed already, so values passed over need
  // no checking. Otherwise a read that succeeds has checked what it passed.
  static ArgumentSource unlisted(std::string_view text, bool checked);
  bool listed() const { return !unlisted_; }
  Kind kind() const { return kind_; }  // of the whole text's value (listed sources)

  // The next begin_object() may visit the members as written (unlisted
  // sources; records call it, as their fields do not depend on the order).
  void members_in_text_order() { text_order_next_ = unlisted_; }

  // Places the source at the value of member `key` of the outermost object
  // (after begin_object() on it); false when it has no such member.
  bool seek_member(std::string_view key);

  Status next(Atom& out) { return text_.next(out); }
  Result<bool> take_null() { return text_.take_null(); }
  Status begin_array();
  Result<bool> next_element();
  std::size_t size_hint(std::size_t element_size) { return text_.size_hint(element_size); }
  Status end_array();  // "invalid length n, expected fewer elements in array" when elements remain
  Status begin_object();
  Result<std::optional<std::string_view>> next_key();
  std::size_t members_left() const;
  Status end_object();
  Status skip_value();
  // Repeated keys always keep their last value, as in parse_json().
  Status read_value(Value& out, bool /*dedupe_keys*/ = true) { return text_.read_value(out, true); }
  Status finish() { return unlisted_ ? text_.finish() : Status{}; }

  std::unexpected<Failure> fail(std::string_view message) const;
  std::unexpected<Failure> record_fail(std::string_view message, char /*close*/) const { return fail(message); }

 private:
  explicit ArgumentSource(std::string_view text) : text_(text) {}

  struct Member {
    std::string_view key;
    std::size_t value;  // offset of the member's value
  };
  // An object of the text: its members are members_[first, first + count).
  struct Object {
    std::size_t open = 0;  // offset of its opening brace
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t close = 0;  // offset of its closing brace
  };
  struct Frame {
    bool object = false;
    bool text_order = false;  // members read as written, straight from the text
    std::size_t next = 0;     // elements read, or members visited
    Object members;
  };
  Status list_value(std::vector<Member>& pending, Kind* kind);
  Status list_object(std::vector<Member>& pending);
  Status list_members(Object& object);
  void store_members(Object& object, std::vector<Member>::const_iterator begin,
                     std::vector<Member>::const_iterator end);
  std::string_view keep_key(std::string_view key);
  const std::vector<std::uint32_t>& visiting_order(std::vector<Member>::const_iterator begin,
                                                   std::vector<Member>::const_iterator end);
  void seek(std::size_t offset);

  TextSource text_;
  Kind kind_ = Kind::Null;
  std::vector<Object> objects_;  // in the order of their opening braces
  std::vector<Member> members_;
  std::deque<std::string> unescaped_keys_;  // keys that held escapes, decoded
  struct Shape {
    std::vector<std::string_view> keys;  // an object's keys as written
    std::vector<std::uint32_t> order;    // the members to visit, in order
  };
  std::vector<Shape> shapes_;  // the last few met
  std::vector<Frame> frames_;
  std::vector<Member> pending_;  // members of the object being listed (unlisted sources)
  bool unlisted_ = false;
  bool checked_ = false;
  bool text_order_next_ = false;
};

// Reads T from a command input's JSON text, exactly as read_json_value<T>
// reads parse_json(text): same value, same messages.
template <class T>
Result<T> read_json_argument(std::string_view text);

template <class T>
Result<T> read_json_argument(std::string_view text) {
  {
    auto quick = ArgumentSource::unlisted(text, false);
    T out{};
    if (Codec<T>::read(quick, out) && quick.finish()) return out;
  }
  auto source = LUMIVORA_TRY(ArgumentSource::open(text));
  T out{};
  LUMIVORA_TRY(Codec<T>::read(source, out));
  return out;
}

}  // namespace lumivora::json
