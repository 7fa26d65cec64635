/*
 * Reads a URL much as a browser does, tolerating stray white space, backslashes and odd slash
 * counts, and writes it back in one normalised form. read_web_url cleans the text, then consumes
 * it from the left through a shrinking view: scheme, host and path, query, fragment. The scheme
 * must be read first, because it decides the slash, host, port and encoding rules of what follows.
 * Errors travel up as Outcome values through LUMIVORA_TRY. Existing percent escapes are kept in
 * the path, query and fragment; query_parameters decodes the query on request.
 */
#include "platform/web_url.h"

#include <algorithm>
#include <utility>
#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::web_url {

using models::fail;
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Meaningful only for a character that is_hex accepts; callers check that first.
int hex_value(char c) { return is_digit(c) ? c - '0' : to_lower(c) - 'a' + 10; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), to_lower);
  return out;
}

// The sets of characters that a browser percent-encodes in each part.
using EncodeSet = bool (*)(unsigned char);
// Every other set builds on this one. None of them holds '%', so an escape already in the text
// passes unchanged and is not encoded twice.
bool c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool query_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool userinfo_set(unsigned char c) {
  return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
         c == '|';
}

// Works on bytes, so a character outside ASCII yields one escape for each of its UTF-8 bytes: "é"
// becomes "%C3%A9".
std::string percent_encoded(std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!set(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Malformed escapes are kept as they stand: "100%" and "%zz" come out unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Invalid UTF-8 becomes U+FFFD, one per maximal bad subsequence.
std::string valid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += s[i++];
      continue;
    }
    int need = 0;
    // Range for the next byte. Some lead bytes narrow it for the second byte: E0 and F0 to exclude
    // overlong forms, ED to exclude surrogates, F4 to stay within U+10FFFF. `need` stays 0 for a
    // byte that can't start a character.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (need > 0 && got < need && j < s.size()) {
      const auto d = static_cast<unsigned char>(s[j]);
      if (d < low || d > high) break;
      // The narrowed range applies to the second byte only.
      low = 0x80;
      high = 0xBF;
      ++j;
      ++got;
    }
    if (need > 0 && got == need) out.append(s.substr(i, j - i));
    else out += kReplacement;
    // Continues at the byte that broke the sequence, not after it: E2 82 41 gives one U+FFFD and
    // then "A".
    i = j;
  }
  return out;
}

// Having a default port also marks a scheme as a network one for read_hierarchy, so an entry added
// here changes how slashes and hosts are read.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Gives one piece more than there are separators, so the result is never empty and callers may use
// back() unchecked.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool all_of(std::string_view s, bool (*pred)(char)) { return std::ranges::all_of(s, pred); }

// A host whose last label is a number is read as an IPv4 address.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is ignored, so "1.2.3.4." still counts as numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && all_of(last, is_digit)) return true;
  // A bare "0x" counts too, and ipv4_number reads it as 0.
  return last.size() >= 2 && last[0] == '0' && to_lower(last[1]) == 'x' && all_of(last.substr(2), is_hex);
}

std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The prefix selects the base: "0x7f" is 127, "010" is 8, and a lone "0" stays decimal. "08"
  // fails because 8 is no octal digit.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && to_lower(part[1]) == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = is_hex(c) ? hex_value(c) : radix;
    if (digit >= radix) return std::nullopt;
    // The cap prevents overflow on long input and still lies above 2^32, so ipv4_host refuses the
    // number.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);  // far past any valid value
  }
  return value;
}

// Accepts one to four numbers, the last filling all the bytes that remain. A host such as "foo.1"
// gets here through its last label and fails because "foo" is no number.
Outcome<std::string> ipv4_host(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  // With n numbers before it, the last must be below 256^(4 - n): below 2^32 when alone, below 256
  // after three.
  const std::uint64_t last = numbers.back();
  numbers.pop_back();
  if (std::ranges::any_of(numbers, [](std::uint64_t n) { return n > 255; }) ||
      last >= (std::uint64_t{1} << (8 * (4 - numbers.size()))))
    return fail("invalid IPv4 address");
  std::uint64_t address = last;
  for (std::size_t i = 0; i < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

bool forbidden_host_character(char c) {
  // The length is given because the set starts with NUL; without it the view would end there and
  // be empty.
  static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
  return kForbidden.find(c) != std::string_view::npos;
}
bool forbidden_domain_character(char c) {
  // A '%' still present after decoding comes from a malformed or doubly encoded escape, such as
  // "%2541", and is refused.
  return forbidden_host_character(c) || c0_set(static_cast<unsigned char>(c)) || c == '%';
}

Outcome<std::string> read_host(std::string_view text, bool special) {
  if (text.starts_with('[')) {
    // An address literal is never one of the service's hosts, so it is only
    // checked for its characters, not brought to its shortest form.
    const std::string_view inside = text.substr(1, text.size() >= 2 ? text.size() - 2 : 0);
    if (!text.ends_with(']') || inside.find(':') == std::string_view::npos ||
        !all_of(inside, [](char c) { return is_hex(c) || c == ':' || c == '.'; }))
      return fail("invalid IPv6 address");
    // The brackets stay in the stored host, so serialize adds none.
    return lower(text);
  }
  if (!special) {
    if (std::ranges::any_of(text, forbidden_host_character)) return fail("invalid host character");
    return percent_encoded(text, c0_set);
  }
  // Hosts in other scripts would need the IDNA mapping; a browser may map
  // look-alike letters onto ASCII ones, so such hosts are refused outright
  // rather than compared in a form the browser would not use.
  const std::string domain = lower(percent_decoded(text));
  if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return fail("unsupported international domain");
  if (domain.empty()) return fail("empty host");
  if (std::ranges::any_of(domain, forbidden_domain_character)) return fail("invalid domain character");
  if (ends_in_number(domain)) return ipv4_host(domain);
  return domain;
}

Outcome<void> read_authority(std::string_view authority, bool special, WebUrl& url) {
  // The last '@' ends the user information, so earlier ones belong to it: "a@b@host" has the user
  // name "a%40b".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encoded(userinfo.substr(0, colon), userinfo_set);
    if (colon != std::string_view::npos) url.password = percent_encoded(userinfo.substr(colon + 1), userinfo_set);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("empty host");
  }
  std::size_t colon = std::string_view::npos;
  // Looks for the first colon outside brackets, so those inside "[::1]:80" are skipped.
  for (std::size_t i = 0, depth = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') depth = 1;
    if (authority[i] == ']') depth = 0;
    if (authority[i] == ':' && depth == 0) colon = i;
  }
  const std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return fail("empty host");
  if (colon != std::string_view::npos) {
    const std::string_view digits = authority.substr(colon + 1);
    if (!all_of(digits, is_digit)) return fail("invalid port number");
    if (!digits.empty()) {
      std::uint32_t port = 0;
      for (const char c : digits) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return fail("invalid port number");
      }
      if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
  }
  if (host_text.empty()) {
    url.host = "";
    return {};
  }
  auto host = LUMIVORA_TRY(read_host(host_text, special));
  url.host = std::move(host);
  return {};
}

bool single_dot_segment(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool double_dot_segment(std::string_view s) {
  const std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// `text` runs from just after the host (or the scheme) to the query or the
// end; "." and ".." segments are resolved as they are read.
void read_path(std::string_view text, bool special, WebUrl& url) {
  // Special schemes treat a backslash as a slash; elsewhere it is an ordinary path character.
  const auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (!text.empty() && is_separator(text.front())) {
    // The leading separator is implied, since path_text writes a '/' before each segment.
    text.remove_prefix(1);
  } else if (text.empty() && !special) {
    return;  // a host with nothing after it: the path stays empty
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator(text[i])) continue;
    const bool last = i == text.size();
    const std::string segment = percent_encoded(text.substr(start, i - start), path_set);
    if (double_dot_segment(segment)) {
      // With an empty path there is nothing to remove, so ".." can't go above the root.
      if (!url.path.empty()) url.path.pop_back();
      // A final dot segment leaves an empty one to keep the trailing slash: "/a/b/.." becomes
      // "/a/".
      if (last) url.path.emplace_back();
    } else if (single_dot_segment(segment)) {
      if (last) url.path.emplace_back();
    } else {
      url.path.push_back(segment);
    }
    start = i + 1;
  }
}

std::string_view strip_outer_controls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// On success `rest` is moved past the colon; on failure it is left as it was.
Outcome<std::string> read_scheme(std::string_view& rest) {
  std::size_t i = 0;
  if (rest.empty() || !is_alpha(rest[0])) return fail("relative URL without a base");
  while (i < rest.size() &&
         (is_alpha(rest[i]) || is_digit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
    ++i;
  if (i >= rest.size() || rest[i] != ':') return fail("relative URL without a base");
  std::string scheme = lower(rest.substr(0, i));
  rest.remove_prefix(i + 1);
  return scheme;
}

// Only counts; the caller decides whether to remove the slashes.
std::size_t skip_slashes(std::string_view rest, bool backslash_too, std::size_t at_most) {
  std::size_t i = 0;
  while (i < rest.size() && i < at_most && (rest[i] == '/' || (backslash_too && rest[i] == '\\'))) ++i;
  return i;
}

// The part of the URL after its scheme, up to the query: host and path.
Outcome<void> read_hierarchy(std::string_view& rest, WebUrl& url) {
  const bool network = default_port(url.scheme).has_value();
  const bool file = url.scheme == "file";
  const bool special = network || file;
  const std::size_t slashes = skip_slashes(rest, special, network ? rest.size() : 2);
  if (network || slashes == 2) {
    rest.remove_prefix(slashes);
    const std::size_t end = std::min(rest.find_first_of(special ? "/\\?#" : "/?#"), rest.size());
    if (file) {
      // A file host goes straight to read_host, so user information or a port is refused through
      // its '@' or ':'.
      auto host = LUMIVORA_TRY(end == 0 ? Outcome<std::string>("") : read_host(rest.substr(0, end), true));
      url.host = host == "localhost" ? "" : std::move(host);
    } else if (auto read = read_authority(rest.substr(0, end), special, url); !read) {
      return read;
    }
    rest.remove_prefix(end);
  } else if (file) {
    url.host = "";
  }
  const std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
  // Without a host or a leading slash the path of a non-special scheme is one opaque string:
  // "mailto:a@b" keeps "a@b", with no segments or dots resolved.
  if (special || url.host || rest.starts_with('/')) read_path(rest.substr(0, path_end), special, url);
  else url.opaque_path = percent_encoded(rest.substr(0, path_end), c0_set);
  rest.remove_prefix(path_end);
  return {};
}

}  // namespace

Outcome<WebUrl> read_web_url(std::string_view text) {
  std::string cleaned(strip_outer_controls(text));
  // Removed anywhere in the text, even inside the scheme. It must happen before `rest` is taken,
  // since `rest` points into `cleaned`.
  std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  std::string_view rest = cleaned;
  WebUrl url;
  auto scheme = LUMIVORA_TRY(read_scheme(rest));
  url.scheme = std::move(scheme);
  LUMIVORA_TRY(read_hierarchy(rest, url));
  const bool special = default_port(url.scheme) || url.scheme == "file";
  if (rest.starts_with('?')) {
    const std::size_t end = std::min(rest.find('#'), rest.size());
    // A '?' with nothing after it sets an empty query, not an absent one, so serialize writes the
    // '?' again.
    url.query = percent_encoded(rest.substr(1, end - 1), special ? special_query_set : query_set);
    rest.remove_prefix(end);
  }
  if (rest.starts_with('#')) url.fragment = percent_encoded(rest.substr(1), fragment_set);
  return url;
}

std::string WebUrl::path_text() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  // One empty segment gives "/", the segments "a" and "" give "/a/", and an empty list gives no
  // text.
  for (const auto& segment : path) out += "/" + segment;
  return out;
}

std::string WebUrl::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // The segments "" and "bar" are written "foo:/.//bar"; reading that drops the dot segment and
    // gives the same two back.
    out += "/.";  // keeps "//" at the start of the path from reading as a host
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

QueryParameters query_parameters(const WebUrl& url) {
  QueryParameters parameters;
  if (!url.query) return parameters;
  // Split before decoding, so an escaped "%26" or "%3D" stays inside its name or value.
  for (const auto pair : split(*url.query, '&')) {
    if (pair.empty()) continue;
    // The first '=' divides the pair: "a=b=c" has the value "b=c", and "a" alone has an empty one.
    const std::size_t equals = pair.find('=');
    std::string name(pair.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
    // Must come before decoding; afterwards a '+' that was written "%2B" would also turn into a
    // space.
    std::ranges::replace(name, '+', ' ');
    std::ranges::replace(value, '+', ' ');
    // Repeated names gather their values in order: "a=1&a=2" gives "1" and "2" under "a". UTF-8 is
    // repaired after decoding, because a character's bytes may be spread over several escapes.
    parameters[valid_utf8(percent_decoded(name))].push_back(valid_utf8(percent_decoded(value)));
  }
  return parameters;
}

}  // namespace lumivora::web_url
