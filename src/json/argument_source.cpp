/*
 * Reads JSON text through a movable cursor and hands out object members in key order, whatever
 * their order in the text. open checks the text first; entering an object then scans it once and
 * notes where each value starts, and next_key jumps the cursor there. members_ works as a stack
 * shared by the open objects, with each frame in frames_ marking its own slice. Begin and end
 * calls must therefore be paired and nested, since the stepping calls act on the last frame.
 */
#include "json/argument_source.h"

#include <algorithm>
#include <functional>

#include "json/check.h"

namespace lumivora::json {

Result<ArgumentSource> ArgumentSource::open(std::string_view text) {
  auto kind = check_json(text);
  if (!kind) return std::unexpected(std::move(kind.error()));
  ArgumentSource source(text);
  source.kind_ = *kind;
  return source;
}

// Stored value offsets lie past the colon, so a colon still marked as pending must be cleared with
// the move.
void ArgumentSource::seek(std::size_t offset) {
  text_.pos_ = offset;
  text_.colon_pending_ = false;
}

// Searches the outermost object, not the current one. Its slice is sorted and unique, which the
// binary search needs, and the next_key position does not change.
bool ArgumentSource::seek_member(std::string_view key) {
  if (frames_.empty() || !frames_.front().object) return false;
  const Frame& top = frames_.front();
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(top.first);
  const auto end = begin + static_cast<std::ptrdiff_t>(top.count);
  const auto it = std::lower_bound(begin, end, key, [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == end || it->key != key) return false;
  seek(it->value);
  return true;
}

Status ArgumentSource::begin_array() {
  LUMIVORA_JSON_TRY(text_.begin_array());
  frames_.push_back(Frame{});
  return {};
}

Result<bool> ArgumentSource::next_element() {
  auto more = text_.next_element();
  // Counts the elements handed out, so end_array can report the full length.
  if (more && *more) ++frames_.back().next;
  return more;
}

// Skips and counts what the caller left unread, closes the array, and only then reports the
// surplus: 2 read and 3 left give a length of 5.
Status ArgumentSource::end_array() {
  const std::size_t read = frames_.back().next;
  std::size_t left = 0;
  for (;;) {
    auto more = text_.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    LUMIVORA_JSON_TRY(text_.skip_value());
    ++left;
  }
  frames_.pop_back();
  LUMIVORA_JSON_TRY(text_.end_array());
  if (left == 0) return {};
  return fail(invalid_length(read + left, "fewer elements in array"));
}

// Lists the members of the object just entered, each key with the offset of
// its value, then orders them by key keeping the last of a repeated key.
Status ArgumentSource::list_members(Frame& frame) {
  const auto inside_text = [this](const char* p) {
    // std::less orders pointers into unrelated buffers, which the plain < operator does not
    // guarantee.
    const std::less<const char*> before;
    return !before(p, text_.text_.data()) && before(p, text_.text_.data() + text_.text_.size());
  };
  frame.first = members_.size();
  for (;;) {
    auto key = text_.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::string_view k = **key;
    // A key outside the source text sits in other storage, so it is copied to unescaped_keys_. The
    // members keep views of these copies, which must stay in place as more are added.
    if (!k.empty() && !inside_text(k.data())) k = unescaped_keys_.emplace_back(k);
    LUMIVORA_JSON_TRY(text_.take_colon());
    // Whitespace goes first so that the stored offset is the value's first character.
    text_.skip_whitespace();
    members_.push_back(Member{k, text_.pos_});
    LUMIVORA_JSON_TRY(text_.skip_value());
  }
  frame.close = text_.pos_;
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(frame.first);
  const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
  // Finds a neighbour pair that is out of order or equal. Keys such as a, b, c have none and skip
  // the sort.
  if (std::adjacent_find(begin, members_.end(), [](const Member& a, const Member& b) { return !(a.key < b.key); }) !=
      members_.end()) {
    // Stability keeps repeated keys in text order, which the step below relies on.
    std::stable_sort(begin, members_.end(), by_key);
    // Of a run of one key, the last member (its last value) stays.
    auto last_of_run = std::unique(members_.rbegin(), std::make_reverse_iterator(begin),
                                   [](const Member& a, const Member& b) { return a.key == b.key; });
    // Walking backwards packs the survivors at the end, so the front is erased: a1, a2, b becomes
    // a2, b.
    members_.erase(begin, last_of_run.base());
  }
  frame.count = members_.size() - frame.first;
  return {};
}

Status ArgumentSource::begin_object() {
  LUMIVORA_JSON_TRY(text_.begin_object());
  Frame frame;
  frame.object = true;
  // The scan leaves the cursor at the end of the members, and the frame is pushed only if it
  // succeeds.
  LUMIVORA_JSON_TRY(list_members(frame));
  frames_.push_back(frame);
  return {};
}

Result<std::optional<std::string_view>> ArgumentSource::next_key() {
  Frame& f = frames_.back();
  if (f.next == f.count) return std::optional<std::string_view>();
  const Member& m = members_[f.first + f.next++];
  // Jumping to the value each time means the caller may have left the previous value unread.
  seek(m.value);
  return std::optional<std::string_view>(m.key);
}

std::size_t ArgumentSource::members_left() const {
  const Frame& f = frames_.back();
  return f.count - f.next;
}

Status ArgumentSource::end_object() {
  // The frame is copied because pop_back destroys the original. Unread members are passed over by
  // the jump to close, unlike in end_array, where leftovers are an error.
  const Frame f = frames_.back();
  frames_.pop_back();
  members_.resize(f.first);
  seek(f.close);
  return text_.end_object();
}

std::unexpected<std::string> ArgumentSource::fail(std::string_view message) const {
  return std::unexpected(std::string(message));
}

}  // namespace lumivora::json
