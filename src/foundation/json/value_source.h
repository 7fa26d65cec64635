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

// Reader over a generic value (command arguments): messages carry no
// position. Members are visited in ascending byte order of their keys with a
// repeated key keeping its last value (Order::Sorted), or as stored with
// repeats reported as duplicates (Order::AsStored). Same interface as
// TextSource, so codecs are written once for both.
class ValueSource {
 public:
  static constexpr bool positioned = false;
  enum class Order : std::uint8_t { Sorted, AsStored };

  explicit ValueSource(const Value& root, Order order = Order::Sorted) : current_(&root), order_(order) {}
  // Over members held back while a tagged record looked for its tag: an
  // array with elements left over fails "invalid length n, expected m
  // elements in sequence" (m the elements read) instead.
  static ValueSource held_content(const Value& root, Order order) {
    ValueSource s(root, order);
    s.held_content_ = true;
    return s;
  }

  Status next(Atom& out);
  Result<bool> take_null();
  Status begin_array();
  Result<bool> next_element();
  // Elements of the array just begun.
  std::size_t size_hint(std::size_t) const { return frames_.back().container->as_array().size(); }
  Status end_array();  // "invalid length n, expected fewer elements in array" when elements remain
  Status begin_object();
  Result<std::optional<std::string_view>> next_key();
  // Members of the object just begun not visited yet.
  std::size_t members_left() const;
  Status end_object();
  Status skip_value();
  Status read_value(Value& out, bool dedupe_keys = true);
  Status finish() { return {}; }

  std::unexpected<Failure> fail(std::string_view message) const;
  std::unexpected<Failure> record_fail(std::string_view message, char close);

  // The value the next call reads (for codecs that look at a whole value).
  const Value& current() const { return *current_; }

 private:
  struct Frame {
    const Value* container;
    std::size_t next = 0;                // elements or members visited
    bool direct = true;                  // members visited in stored order
    std::vector<std::uint32_t> members;  // otherwise: member visiting order
  };
  const Value* current_;
  Order order_;
  bool held_content_ = false;
  std::vector<Frame> frames_;
};

}  // namespace lumivora::json
