/*
 * Walks a value tree as if it were being parsed, without owning it, so the root must outlive the
 * source. current_ is the value the next read takes; next_element() and next_key() move it to a
 * child, using the container and position in the top frame. A begin call pushes a frame and its
 * end call pops it, making the container current again, so the calls must nest.
 */
#include "json/value_source.h"

#include <algorithm>

namespace lumivora::json {

Status ValueSource::next(Atom& out) {
  const Value& v = *current_;
  out = Atom{};
  out.kind = v.kind();
  switch (v.kind()) {
    case Kind::Bool:
      out.boolean = v.as_bool();
      break;
    case Kind::UInt:
      out.uint = v.as_uint();
      break;
    case Kind::Int:
      out.sint = v.as_int();
      break;
    case Kind::Float:
      out.real = v.as_double();
      break;
    case Kind::String:
      out.text = v.as_string();
      break;
    default:
      break;
  }
  return {};
}

Result<bool> ValueSource::take_null() { return current_->is_null(); }

// The kind is not tested here: on a non-array, as_array() throws std::bad_variant_access in the
// first call that uses the frame.
Status ValueSource::begin_array() {
  frames_.push_back(Frame{current_, 0, true, {}});
  return {};
}

Result<bool> ValueSource::next_element() {
  Frame& f = frames_.back();
  const Array& items = f.container->as_array();
  if (f.next >= items.size()) return false;
  current_ = &items[f.next++];
  return true;
}

Status ValueSource::end_array() {
  const Frame& f = frames_.back();
  // Both numbers are taken before pop_back() destroys the frame that f refers to.
  const std::size_t length = f.container->as_array().size();
  const std::size_t read = f.next;
  current_ = f.container;
  frames_.pop_back();
  if (read >= length) return {};
  if (held_content_)
    return fail(
        invalid_length(length, std::to_string(read) + (read == 1 ? " element in sequence" : " elements in sequence")));
  return fail(invalid_length(length, "fewer elements in array"));
}

Status ValueSource::begin_object() {
  Frame f{current_, 0, true, {}};
  const Object& members = current_->as_object();
  if (order_ == Order::Sorted) {
    bool ascending = true;
    // The comparison is strict, so a repeated key also takes the sorting path.
    for (std::size_t i = 1; i < members.size() && ascending; ++i) ascending = members[i - 1].key < members[i].key;
    if (!ascending) {
      // Ascending byte order; of a repeated key (only in hand-built values)
      // the last one is visited.
      f.direct = false;
      f.members.resize(members.size());
      for (std::uint32_t i = 0; i < f.members.size(); ++i) f.members[i] = i;
      std::stable_sort(f.members.begin(), f.members.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return members[a].key < members[b].key; });
      // Runs from the back, so the last of equal keys survives: keys b, a, b give indices 1, 0, 2
      // after sorting and 1, 2 after the erase.
      auto last_of_run = std::unique(f.members.rbegin(), f.members.rend(), [&](std::uint32_t a, std::uint32_t b) {
        return members[a].key == members[b].key;
      });
      f.members.erase(f.members.begin(), last_of_run.base());
    }
  }
  frames_.push_back(std::move(f));
  return {};
}

Result<std::optional<std::string_view>> ValueSource::next_key() {
  Frame& f = frames_.back();
  const Object& members = f.container->as_object();
  const std::size_t count = f.direct ? members.size() : f.members.size();
  if (f.next >= count) return std::optional<std::string_view>();
  const std::size_t index = f.direct ? f.next : f.members[f.next];
  ++f.next;
  current_ = &members[index].value;
  return std::optional<std::string_view>(members[index].key);
}

std::size_t ValueSource::members_left() const {
  const Frame& f = frames_.back();
  return (f.direct ? f.container->as_object().size() : f.members.size()) - f.next;
}

// Members not visited are ignored, while end_array() fails on elements left over.
Status ValueSource::end_object() {
  current_ = frames_.back().container;
  frames_.pop_back();
  return {};
}

// Nothing to pass over: next_element() and next_key() pick the next child from the frame, not from
// current_.
Status ValueSource::skip_value() { return {}; }

Status ValueSource::read_value(Value& out, bool) {
  out = *current_;
  return {};
}

std::unexpected<Failure> ValueSource::fail(std::string_view message) const { return models::fail(message); }

std::unexpected<Failure> ValueSource::record_fail(std::string_view message, char) { return fail(message); }

}  // namespace lumivora::json
