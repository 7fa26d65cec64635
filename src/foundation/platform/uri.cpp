/*
 * Takes absolute URIs and file URLs apart and writes them back with hand-written scanning, leaving
 * inet_pton to judge numeric addresses. parse_uri cuts off the scheme, the authority, the fragment
 * and the query in that order, and what remains is the path; the host is stored decoded, while the
 * other parts after the scheme keep one normalised escaped spelling. UriParts::text joins the
 * parts again. The two file URL functions do not go through parse_uri but apply their own escape
 * rules. A failure in any part gives nullopt for the whole text, and no state is kept between
 * calls.
 */
#include "platform/uri.h"

#include <arpa/inet.h>

#include <cstdint>

#include "platform/text_encoding.h"

namespace lumivora::platform {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Gives -1 for anything but a hex digit, so a caller must test the result before combining two of
// them.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower_ascii(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The byte an escape at text[i] ('%' and two hex digits) stands for, or -1.
int escaped_byte(std::string_view text, std::size_t i) {
  // Both digits must lie inside the text: "%4" at i = 0 gives -1 because 0 + 2 >= 2, while "%41"
  // goes on to 4 * 16 + 1 = 65.
  if (i + 2 >= text.size()) return -1;
  const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// These characters mean the same escaped or plain, so normalise may decode them. '/', '?', '#' and
// '%' are not among them, so decoding can't create a new separator or escape.
bool is_unreserved(unsigned char c) {
  return is_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Upper-case digits give each escaped byte one spelling: a raw space and "%20" both leave
// normalise as "%20", and "%c3" becomes "%C3".
void put_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Escapes kept (unreserved ones decoded, the rest upper-cased); bytes that
// are not visible ASCII escaped.
std::optional<std::string> normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      const int byte = escaped_byte(text, i);
      // One malformed escape fails the whole text; a stray '%' is not turned into "%25".
      if (byte < 0) return std::nullopt;
      // "%7e" becomes "~", but "%2f" becomes "%2F" and so stays part of its segment.
      if (is_unreserved(static_cast<unsigned char>(byte))) out += static_cast<char>(byte);
      else put_escape(out, static_cast<unsigned char>(byte));
      i += 2;
    } else if (c < 0x21 || c > 0x7e) {
      put_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes every escape, whatever byte it stands for. The result can therefore hold NUL or a
// separator, and read_host checks it afterwards.
std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int byte = escaped_byte(text, i);
    if (byte < 0) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

// Takes a std::string because inet_pton needs terminated text. The 16 bytes hold an IPv6 address,
// the larger of the two kinds.
bool is_ip_address(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::optional<std::string> read_host(std::string_view text) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']') || text.size() < 2) return std::nullopt;
    std::string address(text.substr(1, text.size() - 2));
    // The '%' before a zone is written "%25" in a URI: "fe80::1%25eth0" becomes "fe80::1%eth0",
    // and the part before the '%', "fe80::1", is what inet_pton checks.
    if (const auto zone = address.find("%25"); zone != std::string::npos) address.erase(zone + 1, 2);
    const std::string bare = address.substr(0, address.find('%'));
    if (address.find(':') == std::string::npos || !is_ip_address(bare)) return std::nullopt;
    return address;
  }
  // Tried before decoding, so an address written plainly is told apart from one that appears only
  // once its escapes are decoded.
  if (!text.empty() && is_digit(text[0]) && is_ip_address(std::string(text))) return std::string(text);
  auto host = decode(text);
  // An address may not be written with escapes.
  if (!host || host->find('\0') != std::string::npos || is_ip_address(*host)) return std::nullopt;
  return host;
}

std::optional<int> read_port(std::string_view text) {
  long port = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    port = port * 10 + (c - '0');
    // Tested after each digit, so a long run of digits is refused before `port` can overflow.
    // Leading zeros are harmless: "0080" gives 80.
    if (port > 65535) return std::nullopt;
  }
  return static_cast<int>(port);
}

// Removes "." and ".." segments the way a reference is resolved.
std::string without_dot_segments(std::string_view in) {
  // `in` shrinks from the front while `out` collects whole segments with their leading '/'. For
  // "/a/b/../c", `out` grows to "/a/b", the ".." cuts it back to "/a", and "/c" then gives "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) in.remove_prefix(3);
    else if (in.starts_with("./")) in.remove_prefix(2);
    else if (in.starts_with("/./")) in.remove_prefix(2);
    else if (in == "/.") in = "/";
    else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last segment together with its slash. With nothing left to drop, `out` stays
      // empty, so surplus ".." segments can't climb above the root.
      const auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") in = {};
    else {
      // The search starts at 1 so that a leading '/' stays with its segment; starting at 0 would
      // find that slash, take an empty segment and never advance.
      const auto next = in.find('/', 1);
      const auto segment = in.substr(0, next);
      out += segment;
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

// Fills `uri` as it goes, so after a false return some parts may already be set; parse_uri then
// discards the object.
bool read_authority(std::string_view authority, UriParts& uri) {
  if (const auto at = authority.find('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    uri.user = normalise(userinfo.substr(0, colon));
    if (!uri.user) return false;
    // "u:@h" gives an empty password and "u@h" none at all, a difference that UriParts::text
    // writes back.
    if (colon != std::string_view::npos) {
      uri.password = normalise(userinfo.substr(colon + 1));
      if (!uri.password) return false;
    }
    authority.remove_prefix(at + 1);
  }
  std::size_t colon = std::string_view::npos;
  if (authority.starts_with('[')) {
    // An IPv6 literal has colons of its own, so only one directly after the ']' starts a port. In
    // "[::1]x" none is found, and read_host refuses the text because it does not end in ']'.
    const auto close = authority.find(']');
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = authority.find(':');
  }
  uri.host = read_host(authority.substr(0, colon));
  if (!uri.host) return false;
  // A colon with no digits after it, as in "host:", counts as no port and leaves -1.
  if (colon != std::string_view::npos && colon + 1 < authority.size()) {
    const auto port = read_port(authority.substr(colon + 1));
    if (!port) return false;
    uri.port = *port;
  }
  return true;
}

// A host name as a file URL may carry it: dot-separated labels of letters,
// digits and inner hyphens, the last starting with a letter; a final dot allowed.
bool is_host_name(std::string_view host) {
  if (host.empty()) return true;
  if (host.ends_with('.')) host.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label comes from two dots in a row or a leading dot.
    if (label.empty() || !is_alnum(label.front()) || label.back() == '-') return false;
    for (char c : label)
      if (!is_alnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) return is_alpha(label.front());
    start = dot + 1;
  }
}

// Unescapes for a file URL: an escape may not stand for NUL or any byte in `refused`.
std::optional<std::string> unescape_strict(std::string_view text, bool refuse_ascii, char refused) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int byte = escaped_byte(text, i);
    // `byte <= 0` covers both a malformed escape (-1) and "%00". For a path `refused` is '/',
    // since a decoded "%2F" would split one file name into two segments.
    if (byte <= 0 || (refuse_ascii && byte < 0x80) || byte == static_cast<unsigned char>(refused)) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

bool is_plain_path_byte(unsigned char c) {
  if (is_alnum(static_cast<char>(c))) return true;
  // '%', '?', '#' and ';' are missing from this list and so get escaped. '%' has to be, or a file
  // named "a%20b" would be read back as "a b".
  constexpr std::string_view kKept = "!$&'()*+,-./:=@_~";
  return c != 0 && kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Nothing is escaped here: the parts are expected in the form parse_uri stores them. The password
// is written only when there is a user.
std::string UriParts::text() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (user) {
      out += *user;
      if (password) out += ":" + *password;
      out += '@';
    }
    // A colon in the host marks an IPv6 address; without brackets its colons would read as the
    // start of a port.
    if (host->find(':') != std::string::npos) out += "[" + *host + "]";
    else out += *host;
    if (port >= 0) out += ":" + std::to_string(port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<UriParts> parse_uri(std::string_view text) {
  std::size_t scheme_end = 0;
  while (scheme_end < text.size() &&
         (is_alpha(text[scheme_end]) || (scheme_end > 0 && (is_digit(text[scheme_end]) || text[scheme_end] == '.' ||
                                                            text[scheme_end] == '+' || text[scheme_end] == '-'))))
    ++scheme_end;
  // The text must open with a letter and have a ':' right after the scheme, so "1a:x" and "/tmp/x"
  // are both refused.
  if (scheme_end == 0 || scheme_end == text.size() || text[scheme_end] != ':') return std::nullopt;
  UriParts uri;
  for (char c : text.substr(0, scheme_end)) uri.scheme += lower_ascii(c);
  std::string_view rest = text.substr(scheme_end + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // With no delimiter the search gives npos, and the minimum then makes the authority run to the
    // end.
    const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    if (!read_authority(rest.substr(0, authority_end), uri)) return std::nullopt;
    rest.remove_prefix(authority_end);
  }
  // The fragment goes first because it may hold a '?': "s:/p?a#b?c" has the query "a" and the
  // fragment "b?c".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    uri.fragment = normalise(rest.substr(hash + 1));
    if (!uri.fragment) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    uri.query = normalise(rest.substr(question + 1));
    if (!uri.query) return std::nullopt;
    rest = rest.substr(0, question);
  }
  auto path = normalise(rest);
  if (!path) return std::nullopt;
  // Must follow normalise, which turns "%2E%2E" into ".."; the other way round, escaped dot
  // segments would survive.
  uri.path = without_dot_segments(*path);
  return uri;
}

std::optional<std::string> file_url_from_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string out = "file://";
  for (char c : path) {
    // Works byte by byte, so a two-byte UTF-8 character becomes two escapes. A NUL becomes "%00",
    // which path_from_file_url refuses.
    if (is_plain_path_byte(static_cast<unsigned char>(c))) out += c;
    else put_escape(out, static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<std::string> path_from_file_url(std::string_view url) {
  if (url.size() < 5 || lower_ascii(url[0]) != 'f' || lower_ascii(url[1]) != 'i' || lower_ascii(url[2]) != 'l' ||
      lower_ascii(url[3]) != 'e' || url[4] != ':')
    return std::nullopt;
  std::string_view path = url.substr(5);
  if (path.find('#') != std::string_view::npos) return std::nullopt;
  if (path.starts_with("///")) {
    path.remove_prefix(2);
  } else if (path.starts_with("//")) {
    path.remove_prefix(2);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The host is checked and then dropped. An escape for an ASCII character is refused here even
    // where the decoded name would be valid.
    const auto host = unescape_strict(path.substr(0, slash), true, '\0');
    if (!host || !is_host_name(*host)) return std::nullopt;
    path.remove_prefix(slash);
  }
  auto out = unescape_strict(path, false, '/');
  // Catches forms such as "file:x", whose path is relative.
  if (!out || !out->starts_with('/')) return std::nullopt;
  return out;
}

bool is_nul_free_utf8(std::string_view text) {
  // NUL is itself valid UTF-8, so it needs its own test.
  return text.find('\0') == std::string_view::npos && is_valid_utf8(text);
}

}  // namespace lumivora::platform
