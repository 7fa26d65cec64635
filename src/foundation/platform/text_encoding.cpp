/*
 * Text helpers built around one strict UTF-8 check, utf8_character_length, which returns 0 for an
 * ill-formed start. Validation, trimming, counting and file name filtering step through text by
 * that length and each decides what a 0 means: stop, count one byte or substitute. The lossy
 * conversion alternates between the longest valid run and one replacement character. Hex, base64,
 * splitting and ASCII lower-casing work on plain bytes. Functions that return views point into the
 * caller's text, which has to outlive them.
 */
#include "platform/text_encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumivora::platform {

std::size_t utf8_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // The smallest code point that needs this length; anything below it is an overlong form.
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
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC, the euro
    // sign.
    code = (code << 6) | (b & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // Refuses C0 80 (code 0, below 0x80), ED A0 80 (the surrogate 0xD800) and F4 90 80 80 (0x110000,
  // past the last code point).
  return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

namespace {

bool is_control(std::string_view character) {
  return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x20;
}

template <class Keep>
void filter_characters(std::string_view source, std::string& out, std::size_t limit, Keep keep) {
  // Counts characters, not bytes, and leaves out what out already held, so the appended text can
  // be longer than limit bytes.
  std::size_t written = 0;
  while (!source.empty() && written < limit) {
    std::size_t length = utf8_character_length(source);
    const bool valid = length != 0;
    // An ill-formed sequence is taken one byte at a time, so the loop moves on and each such byte
    // becomes its own '-'.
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
  // The name "a/b:c" becomes "a-b-c". Characters are replaced, not dropped, so the count stays the
  // same up to the limit.
  filter_characters(source, out, limit, [](std::string_view c) { return !is_control(c) && !is_one_of(c, "/:\\"); });
}

void hex_lower(std::span<const unsigned char> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

std::string hex_lower(std::span<const unsigned char> bytes) {
  std::string out;
  hex_lower(bytes, out);
  return out;
}

std::vector<std::string_view> collect_split_parts(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  // There is one part more than there are separators: "a,,b" gives "a", "" and "b", "a," gives "a"
  // and "", and empty text gives one empty part.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// Bytes from the start up to the first ill-formed sequence; ASCII is passed
// eight bytes at a time.
std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      // Copied because the address may not be aligned for a 64-bit read. The test looks for a high
      // bit in any of the eight bytes, so byte order does not matter.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t length = utf8_character_length(text.substr(i));
    if (length == 0) return i;
    i += length;
  }
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Decodes the valid UTF-8 character at the start of `text` (length known valid).
std::uint32_t decode_character(std::string_view text, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (length == 1) return b0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for length 2, 0x0F for 3 and 0x07
  // for 4.
  std::uint32_t code = b0 & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return code;
}

bool is_unicode_whitespace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the last valid UTF-8 character of `text`, or 0.
std::size_t last_character_length(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    // The character has to fill the suffix exactly. For text ending in E2 82 AC, the suffixes of
    // one and two bytes start with a continuation byte and fail, and the third gives 3.
    if (utf8_character_length(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

// Bytes of the maximal prefix of an ill-formed sequence (at least 1), which
// becomes one U+FFFD as the Unicode standard recommends.
std::size_t ill_formed_length(std::string_view text) {
  // Reads the first byte without a check, so the text must not be empty.
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t expected = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) expected = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) expected = 3, low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
  else if (b0 >= 0xF0 && b0 <= 0xF4) expected = 4, low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
  else return 1;
  std::size_t length = 1;
  while (length < expected && length < text.size()) {
    const auto b = static_cast<unsigned char>(text[length]);
    // The narrower second-byte range rules out overlong forms, surrogates and codes past 0x10FFFF.
    // E2 82 41 gives 2, so the 'A' survives, while ED A0 80 gives 1 and ends up as three
    // replacements.
    const bool ok = length == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++length;
  }
  return length;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8_character_length(text);
    // An ill-formed byte is not whitespace, so trimming stops there and leaves it in place.
    if (length == 0 || !is_unicode_whitespace(decode_character(text, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t length = last_character_length(text);
    if (length == 0 || !is_unicode_whitespace(decode_character(text.substr(text.size() - length), length))) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string utf8_lossy(std::string_view bytes) {
  return utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  for (;;) {
    const std::size_t valid = valid_utf8_prefix(rest);
    out.append(rest.substr(0, valid));
    rest.remove_prefix(valid);
    // Tested before the replacement, so valid text gets none, and ill_formed_length sees at least
    // one byte.
    if (rest.empty()) return out;
    out.append("\xEF\xBF\xBD");
    rest.remove_prefix(ill_formed_length(rest));
  }
}

std::optional<std::string> trimmed_text(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(text);
  // Text of nothing but whitespace counts as no text, the same result as invalid UTF-8.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string base64_standard(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    // Takes six bits at a time from the top: "Man" is 0x4D616E and becomes "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits and '=' fills the group: "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  // An ill-formed byte counts as one character, which also keeps the loop moving when the length
  // is 0.
  for (; !text.empty(); ++count) text.remove_prefix(std::max<std::size_t>(1, utf8_character_length(text)));
  return count;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Works without the locale and leaves bytes above 0x7F alone, so UTF-8 text keeps its length and
  // validity.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace lumivora::platform
