/*
 * Recognises UUID text in its accepted spellings, rewrites it to one canonical spelling and makes
 * new random UUIDs with libuuid. canonical_uuid relies on is_uuid having checked the form before
 * it picks out the digits, and compact_uuid is new_uuid with its hyphens removed.
 */
#include "platform/uuid_text.h"

#include <uuid/uuid.h>

namespace lumivora::platform {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphenated(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_uuid(std::string_view text) {
  // The length alone selects the form to check: 36 + 2 braces = 38, and 9 + 36 = 45 with the
  // prefix, which must be lower-case.
  switch (text.size()) {
    case 32:
      for (char c : text)
        if (!is_hex(c)) return false;
      return true;
    case 36:
      return is_hyphenated(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
    case 45:
      return text.starts_with("urn:uuid:") && is_hyphenated(text.substr(9));
    default:
      return false;
  }
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  if (!is_uuid(text)) return std::nullopt;
  // The prefix has to go first: its 'd' is a hex digit and would be collected below. Braces and
  // hyphens are not, so they drop out by themselves.
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  std::string hex;
  for (char c : text)
    if (is_hex(c)) hex += lower(c);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string compact_uuid() {
  std::string text = new_uuid();
  std::erase(text, '-');
  return text;
}

}  // namespace lumivora::platform
