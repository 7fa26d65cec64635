#include "json/check.h"

#include "json/codec.h"
#include "json/text_source.h"

namespace lumivora::json {
namespace {

// The walk of parse_json() step for step through the same source calls (same
// nesting budget, checks and messages), keeping nothing.
Status check_value(TextSource& source, Kind* kind) {
  Atom head;
  LUMIVORA_TRY(source.next(head));
  if (kind) *kind = head.kind;
  if (head.kind == Kind::Array) {
    LUMIVORA_TRY(source.begin_array());
    for (;;) {
      auto more = LUMIVORA_TRY(source.next_element());
      if (!more) return source.end_array();
      LUMIVORA_TRY(check_value(source, nullptr));
    }
  }
  if (head.kind == Kind::Object) {
    LUMIVORA_TRY(source.begin_object());
    for (;;) {
      auto key = LUMIVORA_TRY(source.next_key());
      if (!key) return source.end_object();
      LUMIVORA_TRY(check_value(source, nullptr));
    }
  }
  return {};
}

}  // namespace

Status check_next_value(TextSource& source) { return check_value(source, nullptr); }

Result<Kind> check_json(std::string_view text) {
  TextSource source(text);
  Kind kind = Kind::Null;
  LUMIVORA_TRY(check_value(source, &kind));
  LUMIVORA_TRY(source.finish());
  return kind;
}

}  // namespace lumivora::json
