/*
 * Walks a raw URL query and decodes the pairs a caller asks for. The query is cut at '&' and then
 * at '=' before any decoding, so an escaped "%26" or "%3D" stays part of its name or value.
 * QueryPairs remembers how far it has read, and collect_signed_headers_values calls it until
 * nothing is left, so a repeated parameter yields one entry per occurrence.
 */
#include "upload/upload_query.h"

namespace lumivora::upload {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string form_urlencoded_decode(std::string_view component) {
  std::string bytes;
  bytes.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < component.size() && hex_digit_value(component[i + 1]) >= 0 &&
               hex_digit_value(component[i + 2]) >= 0) {
      // Two digits make one byte: "%4a" gives 4 * 16 + 10 = 74, the letter J.
      bytes.push_back(static_cast<char>(hex_digit_value(component[i + 1]) * 16 + hex_digit_value(component[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // UTF-8 is checked only once the bytes are joined, since one character can span several escapes,
  // as in "%C3%A9".
  return platform::utf8_lossy({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::optional<std::string> QueryPairs::find_query_value(std::string_view name) {
  while (!done_) {
    const std::size_t amp = rest_.find('&');
    std::string_view pair = rest_.substr(0, amp);
    if (amp == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(amp + 1);
    }
    if (pair.empty()) continue;  // "a&&b" holds no empty pair
    const std::size_t eq = pair.find('=');
    const std::string key = form_urlencoded_decode(pair.substr(0, eq));
    if (!equals_ascii_case_insensitive(key, name)) continue;
    // A name without '=' is found with an empty value, distinct from the nullopt that means no
    // more pairs.
    return eq == std::string_view::npos ? std::string() : form_urlencoded_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::vector<std::string> collect_signed_headers_values(std::string_view query) {
  std::vector<std::string> values;
  QueryPairs pairs(query);
  while (auto value = pairs.find_query_value(kSignedHeadersParameter)) values.push_back(std::move(*value));
  return values;
}

}  // namespace lumivora::upload
