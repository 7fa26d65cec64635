/*
 * Reads and writes a markup item as one flat JSON object in which "kind" tells which content
 * record shares the object with the base fields. Reading holds the other members back until the
 * tag is known, then picks the content type and splits the members between that record and the
 * base; writing puts kind first, then base, then content. The tables kinds and variant_names, the
 * switch in read_held and the alternatives of content are tied by index and have to keep one
 * order.
 */
#include "models/markup.h"

#include <array>

#include "json/argument_source.h"

namespace lumivora::models {

namespace {

using json::Atom;
using json::Kind;
using json::Status;
using json::Value;
using json::ValueSource;

constexpr std::array<std::string_view, 3> kinds = {"text", "image", "icon"};
constexpr std::array<std::string_view, 3> variant_names = {"Text", "Image", "Icon"};

template <class S>
json::Result<std::size_t> read_tag(S& s) {
  Atom a;
  LUMIVORA_TRY(s.next(a));
  if (a.kind != Kind::String) return s.fail(json::invalid_type(a, "variant identifier"));
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (a.text == kinds[i]) return i;
  return s.fail(json::unknown_variant(a.text, kinds));
}

// Reads the members of `record` among `members`, in order; the others are
// appended to `rest`. Then the record's required fields are checked.
template <class R>
Status read_flattened(const std::vector<const json::Member*>& members, ValueSource::Order order, R& record,
                      std::vector<const json::Member*>* rest) {
  static constexpr auto desc = R::json_record();
  std::array<bool, json::field_count(desc)> seen{};
  for (const json::Member* m : members) {
    auto source = ValueSource::held_content(m->value, order);
    auto known = LUMIVORA_TRY(json::read_field(source, record, desc, m->key, seen));
    if (!known && rest) rest->push_back(m);
  }
  const Value none;
  // finish_fields needs a source to report through; the members are used up, so an empty value
  // serves.
  ValueSource checker(none);
  return json::finish_fields(checker, record, desc, seen);
}

// The kind's own fields come first, so that their absence is reported before
// any fault in the base fields; members of neither are dropped.
template <class Own>
Status read_variant(const json::Object& held, ValueSource::Order order, PhotoMarkupItem& out) {
  // Pointers into held, valid because held is not changed while they are in use.
  std::vector<const json::Member*> members;
  members.reserve(held.size());
  for (const auto& m : held) members.push_back(&m);
  Own own;
  std::vector<const json::Member*> aside;
  LUMIVORA_TRY(read_flattened(members, order, own, &aside));
  PhotoMarkupBase base;
  LUMIVORA_TRY(read_flattened(aside, order, base, nullptr));
  // Set only after both reads succeed, so a failed read leaves out as it was.
  out.base = std::move(base);
  out.content = std::move(own);
  return {};
}

Status read_held(std::size_t tag, const json::Object& held, ValueSource::Order order, PhotoMarkupItem& out) {
  switch (tag) {
    case 0:
      return read_variant<PhotoMarkupText>(held, order, out);
    case 1:
      return read_variant<PhotoMarkupImage>(held, order, out);
    // Tag 2, since read_tag returns an index into three kinds.
    default:
      return read_variant<PhotoMarkupIcon>(held, order, out);
  }
}

// [tag, ...]: a flattened record has no array form.
template <class S>
Status read_array_item(S& s) {
  LUMIVORA_TRY(s.begin_array());
  auto more = LUMIVORA_TRY(s.next_element());
  if (!more) {
    LUMIVORA_TRY(s.end_array());
    return s.fail(json::missing_field("kind"));
  }
  auto tag = LUMIVORA_TRY(read_tag(s));
  // The remaining elements are read and thrown away so that broken JSON among them is reported
  // first; a well-formed array still fails below.
  for (;;) {
    more = LUMIVORA_TRY(s.next_element());
    if (!more) break;
    Value ignored;
    LUMIVORA_TRY(s.read_value(ignored));
  }
  LUMIVORA_TRY(s.end_array());
  Atom sequence;
  sequence.kind = Kind::Array;
  return s.fail(json::invalid_type(sequence, "struct variant PhotoMarkupItem::" + std::string(variant_names[tag])));
}

// The tag may stand anywhere: every other member is held back until the
// whole object is read, keeping repeats (stored text) for the duplicate check.
template <class S>
Status read_item(S& s, PhotoMarkupItem& out) {
  Atom a;
  LUMIVORA_TRY(s.next(a));
  if (a.kind == Kind::Array) return read_array_item(s);
  if (a.kind != Kind::Object) return s.fail(json::invalid_type(a, "internally tagged enum PhotoMarkupItem"));
  LUMIVORA_TRY(s.begin_object());
  std::optional<std::size_t> tag;
  json::Object held;
  for (;;) {
    auto key = LUMIVORA_TRY(s.next_key());
    if (!key) break;
    if (*key == "kind") {
      if (tag) return s.record_fail(json::duplicate_field("kind"), '}');
      auto read = LUMIVORA_TRY(read_tag(s));
      tag = read;
      continue;
    }
    // Appended without a lookup, so a repeated key stays in held twice and meets its entry in seen
    // already set.
    held.push_back(json::Member{std::string(*key), Value()});
    LUMIVORA_TRY(s.read_value(held.back().value, /*dedupe_keys=*/!S::positioned));
  }
  LUMIVORA_TRY(s.end_object());
  if (!tag) return s.fail(json::missing_field("kind"));
  const auto order = S::positioned ? ValueSource::Order::AsStored : ValueSource::Order::Sorted;
  Status st = read_held(*tag, held, order, out);
  // The fault arose in a held value, so its message is raised again through s, the source being
  // read.
  if (!st && S::positioned) return s.fail(st.error().message());
  return st;
}

}  // namespace

// Relies on the order of alternatives: content at index 1 is named "image".
std::string_view PhotoMarkupItem::kind() const { return kinds[content.index()]; }

// The templates are local to this file, so another source type needs its own overload here.
json::Status read_markup_item(json::TextSource& source, PhotoMarkupItem& out) { return read_item(source, out); }
json::Status read_markup_item(json::ValueSource& source, PhotoMarkupItem& out) { return read_item(source, out); }
json::Status read_markup_item(json::ArgumentSource& source, PhotoMarkupItem& out) { return read_item(source, out); }

void write_markup_item(json::Writer& w, const PhotoMarkupItem& item) {
  w.begin_object();
  w.key("kind");
  w.string(item.kind());
  static constexpr auto base_desc = PhotoMarkupBase::json_record();
  json::write_record_members(w, item.base, base_desc);
  // visit picks the record held in content, so desc is made per alternative.
  std::visit(
      [&](const auto& own) {
        static constexpr auto desc = std::decay_t<decltype(own)>::json_record();
        json::write_record_members(w, own, desc);
      },
      item.content);
  w.end_object();
}

}  // namespace lumivora::models
