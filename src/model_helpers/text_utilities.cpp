/*
 * Cleans file names, checks UTF-8, writes hex digits and splits text. utf8_character_length is the
 * base of the first two: the three file-name filters run one shared loop over it and differ only
 * in the test that decides which characters stay, and is_valid_utf8 steps through a text with it
 * until a character fails.
 */
#include "model_helpers/text_utilities.h"

#include <cstdint>

namespace lumivora::model_helpers {

// The first byte sets the length, the smallest code point allowed for that length, and the first
// payload bits. C3 A9 decodes to 0xE9, which is at least 0x80, so the answer is 2; C0 AF decodes
// to 0x2F, an overlong form, so the answer is 0.
std::size_t utf8_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  std::uint32_t code = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, lowest = 0x80, code = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, lowest = 0x800, code = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, lowest = 0x10000, code = b0 & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is refused here, before the loop could read past
  // it.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

namespace {

bool is_control(std::string_view character) {
  return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x20;
}

template <class Keep>
void filter_characters(std::string_view source, std::string& out, std::size_t limit, Keep keep) {
  // Counts characters, not bytes: a limit of 120 can append up to 480 bytes. Text already in out
  // does not count towards it.
  std::size_t written = 0;
  while (!source.empty() && written < limit) {
    std::size_t length = utf8_character_length(source);
    const bool valid = length != 0;
    // Stepping over a single byte keeps the loop moving and lets the next byte be tried as a new
    // start. A stray E2 82 at the end therefore becomes two dashes.
    if (!valid) length = 1;
    const std::string_view character = source.substr(0, length);
    if (valid && keep(character)) {
      out.append(character);
    } else {
      out.push_back('-');
    }
    source.remove_prefix(length);
    ++written;
  }
}

bool is_one_of(std::string_view character, std::string_view set) {
  return character.size() == 1 && set.find(character[0]) != std::string_view::npos;
}

}  // namespace

void filter_edit_file_name(std::string_view source, std::string& out, std::size_t limit) {
  filter_characters(source, out, limit, [](std::string_view c) { return !is_control(c) && !is_one_of(c, "/:\\"); });
}

void filter_export_file_name(std::string_view source, std::string& out, std::size_t limit) {
  filter_characters(source, out, limit,
                    [](std::string_view c) { return !is_control(c) && !is_one_of(c, "\"*/:<>?\\|"); });
}

void filter_installer_file_name(std::string_view source, std::string& out, std::size_t limit) {
  filter_characters(source, out, limit, [](std::string_view c) {
    // A valid multi-byte letter is refused as a whole, so it turns into one dash and not one per
    // byte.
    if (c.size() != 1) return false;
    const char ch = c[0];
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '.' || ch == '_';
  });
}

void hex_lower(std::span<const unsigned char> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // The high half comes first: 0x3F gives "3f".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  std::string out;
  hex_lower(bytes, out);
  return out;
}

// There is one more piece than there are separators: "a,b," at ',' gives "a", "b" and "", and an
// empty text gives one empty piece. The pieces are views, so the characters behind text must
// outlive them.
std::vector<std::string_view> collect_split_parts(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    // After a trailing separator start equals the text's size, which find and substr both accept,
    // giving the final empty piece.
    start = end + 1;
  }
}

}  // namespace lumivora::model_helpers

namespace lumivora::model_helpers {

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_character_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace lumivora::model_helpers
