#include "json/argument_source.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "json/check.h"

namespace lumivora::json {

Result<ArgumentSource> ArgumentSource::open(std::string_view text) {
  ArgumentSource source(text);
  std::vector<Member> pending;
  LUMIVORA_TRY(source.list_value(pending, &source.kind_));
  LUMIVORA_TRY(source.text_.finish());
  source.text_ = TextSource(text);
  return source;
}

ArgumentSource ArgumentSource::unlisted(std::string_view text, bool checked) {
  ArgumentSource source(text);
  source.unlisted_ = true;
  source.checked_ = checked;
  return source;
}

// A value nobody reads: in text not checked yet it gets check_json()'s
// checks (nesting budget, string contents), which skipping alone does not.
Status ArgumentSource::skip_value() {
  if (unlisted_ && !checked_) return check_next_value(text_);
  return text_.skip_value();
}

// A key of the text, or its decoded copy when it held escapes (the decoded
// key lives in the source's scratch only until the next string).
std::string_view ArgumentSource::keep_key(std::string_view key) {
  const std::less<const char*> before;
  const char* text = text_.text_.data();
  const bool inside = !before(key.data(), text) && before(key.data(), text + text_.text_.size());
  return key.empty() || inside ? key : std::string_view(unescaped_keys_.emplace_back(key));
}

// The walk of check_json() through the same source calls (so the same
// messages), noting each object's members on the way.
Status ArgumentSource::list_value(std::vector<Member>& pending, Kind* kind) {
  Atom head;
  LUMIVORA_TRY(text_.next(head));
  if (kind) *kind = head.kind;
  if (head.kind == Kind::Object) return list_object(pending);
  if (head.kind != Kind::Array) return {};
  LUMIVORA_TRY(text_.begin_array());
  for (;;) {
    auto more = LUMIVORA_TRY(text_.next_element());
    if (!more) return text_.end_array();
    LUMIVORA_TRY(list_value(pending, nullptr));
  }
}

// Members gather on `pending` (shared by all levels); when the object closes
// they are ordered by key, the last of a repeated key kept, and stored.
Status ArgumentSource::list_object(std::vector<Member>& pending) {
  const std::size_t slot = objects_.size();
  objects_.push_back(Object{text_.pos_});
  LUMIVORA_TRY(text_.begin_object());
  const std::size_t base = pending.size();
  for (;;) {
    auto key = LUMIVORA_TRY(text_.next_key());
    if (!key) break;
    LUMIVORA_TRY(text_.take_colon());
    text_.skip_whitespace();
    pending.push_back(Member{keep_key(*key), text_.pos_});
    LUMIVORA_TRY(list_value(pending, nullptr));
  }
  Object& object = objects_[slot];
  object.close = text_.pos_;
  LUMIVORA_TRY(text_.end_object());
  store_members(object, pending.begin() + static_cast<std::ptrdiff_t>(base), pending.end());
  pending.resize(base);
  return {};
}

// The members of an object, in visiting order, go on members_.
void ArgumentSource::store_members(Object& object, std::vector<Member>::const_iterator begin,
                                   std::vector<Member>::const_iterator end) {
  const std::vector<std::uint32_t>& order = visiting_order(begin, end);
  object.first = members_.size();
  object.count = order.size();
  for (const std::uint32_t i : order) members_.push_back(begin[i]);
}

// An unlisted source lists an object's own members when it is begun,
// passing over their values; the source stays before its closing brace.
Status ArgumentSource::list_members(Object& object) {
  pending_.clear();
  for (;;) {
    auto key = LUMIVORA_TRY(text_.next_key());
    if (!key) break;
    const std::string_view k = keep_key(*key);
    LUMIVORA_TRY(text_.take_colon());
    text_.skip_whitespace();
    pending_.push_back(Member{k, text_.pos_});
    LUMIVORA_TRY(skip_value());
  }
  object.close = text_.pos_;
  store_members(object, pending_.begin(), pending_.end());
  return {};
}

void ArgumentSource::seek(std::size_t offset) {
  text_.pos_ = offset;
  text_.colon_pending_ = false;
}

bool ArgumentSource::seek_member(std::string_view key) {
  if (frames_.empty() || !frames_.front().object || frames_.front().text_order) return false;
  const Object& top = frames_.front().members;
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(top.first);
  const auto end = begin + static_cast<std::ptrdiff_t>(top.count);
  const auto it = std::lower_bound(begin, end, key, [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == end || it->key != key) return false;
  seek(it->value);
  return true;
}

Status ArgumentSource::begin_array() {
  LUMIVORA_TRY(text_.begin_array());
  frames_.push_back(Frame{});
  return {};
}

Result<bool> ArgumentSource::next_element() {
  auto more = text_.next_element();
  if (more && *more) ++frames_.back().next;
  return more;
}

Status ArgumentSource::end_array() {
  const std::size_t read = frames_.back().next;
  std::size_t left = 0;
  for (;;) {
    auto more = LUMIVORA_TRY(text_.next_element());
    if (!more) break;
    LUMIVORA_TRY(text_.skip_value());
    ++left;
  }
  frames_.pop_back();
  LUMIVORA_TRY(text_.end_array());
  if (left == 0) return {};
  return fail(invalid_length(read + left, "fewer elements in array"));
}

// Ascending keys, the last of a repeated key kept. The objects of a list
// mostly share their keys in one order, so the orders of the last few key
// sequences are kept and reused.
const std::vector<std::uint32_t>& ArgumentSource::visiting_order(std::vector<Member>::const_iterator begin,
                                                                 std::vector<Member>::const_iterator end) {
  const auto same_keys = [&](const Shape& shape) {
    return shape.keys.size() == static_cast<std::size_t>(end - begin) &&
           std::equal(shape.keys.begin(), shape.keys.end(), begin,
                      [](std::string_view key, const Member& m) { return key == m.key; });
  };
  for (const Shape& shape : shapes_)
    if (same_keys(shape)) return shape.order;
  if (shapes_.size() == 8) shapes_.erase(shapes_.begin());
  Shape& shape = shapes_.emplace_back();
  for (auto it = begin; it != end; ++it) shape.keys.push_back(it->key);
  shape.order.resize(shape.keys.size());
  for (std::uint32_t i = 0; i < shape.order.size(); ++i) shape.order[i] = i;
  const auto by_key = [&](std::uint32_t a, std::uint32_t b) { return shape.keys[a] < shape.keys[b]; };
  std::stable_sort(shape.order.begin(), shape.order.end(), by_key);
  auto last_of_run = std::unique(shape.order.rbegin(), shape.order.rend(),
                                 [&](std::uint32_t a, std::uint32_t b) { return shape.keys[a] == shape.keys[b]; });
  shape.order.erase(shape.order.begin(), last_of_run.base());
  return shape.order;
}

Status ArgumentSource::begin_object() {
  const bool text_order = std::exchange(text_order_next_, false);
  LUMIVORA_TRY(text_.take_colon());
  text_.skip_whitespace();
  const std::size_t open = text_.pos_;
  LUMIVORA_TRY(text_.begin_object());
  if (unlisted_) {
    Frame frame{true, text_order, 0, Object{open}};
    if (!text_order) LUMIVORA_TRY(list_members(frame.members));
    frames_.push_back(frame);
    return {};
  }
  const auto it = std::lower_bound(objects_.begin(), objects_.end(), open,
                                   [](const Object& o, std::size_t at) { return o.open < at; });
  if (it == objects_.end() || it->open != open) return fail("expected an object");  // not met in a listed text
  frames_.push_back(Frame{true, false, 0, *it});
  return {};
}

Result<std::optional<std::string_view>> ArgumentSource::next_key() {
  Frame& f = frames_.back();
  if (f.text_order) return text_.next_key();
  if (f.next == f.members.count) return std::optional<std::string_view>();
  const Member& m = members_[f.members.first + f.next++];
  seek(m.value);
  return std::optional<std::string_view>(m.key);
}

std::size_t ArgumentSource::members_left() const {
  const Frame& f = frames_.back();
  return f.members.count - f.next;
}

Status ArgumentSource::end_object() {
  const Frame f = frames_.back();
  frames_.pop_back();
  if (f.text_order) return text_.end_object();
  if (unlisted_) members_.resize(f.members.first);
  const std::size_t close = f.members.close;
  seek(close);
  return text_.end_object();
}

std::unexpected<Failure> ArgumentSource::fail(std::string_view message) const { return models::fail(message); }

}  // namespace lumivora::json
