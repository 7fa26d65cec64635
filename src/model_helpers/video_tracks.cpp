#include "model_helpers/video_tracks.h"

#include "model_helpers/text_utilities.h"

namespace lumivora::model_helpers {
namespace {

// Decodes the valid UTF-8 character at the start of `text` (length known valid).
std::uint32_t decode_character(std::string_view text, std::size_t length) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (length == 1) return b0;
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
    if (utf8_character_length(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

// Bytes of the maximal prefix of an ill-formed sequence (at least 1), which
// becomes one U+FFFD as the Unicode standard recommends.
std::size_t ill_formed_length(std::string_view text) {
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

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  while (!rest.empty()) {
    const std::size_t length = utf8_character_length(rest);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      rest.remove_prefix(ill_formed_length(rest));
    } else {
      out.append(rest.substr(0, length));
      rest.remove_prefix(length);
    }
  }
  return out;
}

std::string codec_from_sample_entry(std::span<const std::uint8_t> sample_entry_type) {
  return std::string(trim_unicode_whitespace(utf8_lossy(sample_entry_type)));
}

std::string video_stream_url(std::string_view scheme_base, std::string_view session_id, std::uint64_t number) {
  std::string url(scheme_base);
  while (url.ends_with('/')) url.pop_back();
  url.push_back('/');
  url.append(session_id);
  url.push_back('/');
  url.append(std::to_string(number));
  return url;
}

std::string base64_standard(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace lumivora::model_helpers
