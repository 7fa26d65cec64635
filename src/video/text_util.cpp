/*
 * Walks UTF-8 by hand, one sequence at a time, to check, repair, trim and lower-case text.
 * sequence_length does the strict checking, and both is_valid_utf8 and lossy_utf8 step forward by
 * its result. Trimming relies on lead_length and decode_at, which check nothing, so trimmed_text
 * validates the bytes before it trims them.
 */
#include "video/text_util.h"

#include <algorithm>

namespace lumivora::video {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when it is invalid.
std::size_t sequence_length(ByteView b, std::size_t at) {
  std::uint8_t c = b[at];
  if (c < 0x80) return 1;
  std::size_t n;
  // The second byte's range narrows after four lead bytes: E0 and F0 raise the lower bound to
  // refuse overlong forms, ED lowers the upper bound to refuse surrogates, and F4 lowers it to
  // stop at U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  // Callers keep `at` below the size, so the subtraction can't wrap; a sequence cut off by the end
  // counts as invalid.
  if (b.size() - at < n) return 0;
  if (b[at + 1] < lo || b[at + 1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b[at + i] < 0x80 || b[at + i] > 0xBF) return 0;
  return n;
}

// Expects n in-bounds bytes of valid UTF-8: E3 80 80 gives 3 << 12, which is U+3000.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t n) {
  auto u = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + i])); };
  switch (n) {
    case 1: return u(0);
    case 2: return ((u(0) & 0x1F) << 6) | (u(1) & 0x3F);
    case 3: return ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
    default: return ((u(0) & 0x07) << 18) | ((u(1) & 0x3F) << 12) | ((u(2) & 0x3F) << 6) | (u(3) & 0x3F);
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  return 2;
}

}  // namespace

bool is_valid_utf8(ByteView bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = sequence_length(bytes, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string lossy_utf8(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = sequence_length(bytes, at);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skip the longest prefix of a would-be sequence, as one replacement.
      std::size_t skip = 1;
      // For E2 82 41 the skip grows to 2, so E2 82 becomes one U+FFFD and the next turn reads 41
      // as "A".
      while (at + skip < bytes.size() && skip < 4 && (bytes[at + skip] & 0xC0) == 0x80 &&
             bytes[at] >= 0xC2 && bytes[at] <= 0xF4)
        ++skip;
      at += skip;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + at), n);
    at += n;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = std::min(lead_length(static_cast<unsigned char>(text[begin])), text.size() - begin);
    if (!is_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Backs up over continuation bytes to the lead byte, so end - start is the length of the last
    // character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_space(decode_at(text, start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> trimmed_text(ByteView bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace lumivora::video
