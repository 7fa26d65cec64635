/*
 * Splits an https address into host, port, path and query, and refuses text that URL readers could
 * take in different ways. read_upload_address settles the scheme and the character set first, then
 * hands the authority and the path to their own checks. That order matters: cutting the authority
 * at "/" or "?" is enough only because a "#" or a backslash has already been refused. No state is
 * kept between calls.
 */
#include "upload/upload_address.h"

#include <cctype>
#include <charconv>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "upload/upload_query.h"

namespace lumivora::upload {

using models::fail;

namespace {

constexpr const char* kInvalid = "Invalid upload URL";

using upload::equals_ascii_case_insensitive;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Printable ASCII without the blank, the backslash and "#".
bool plain_text(std::string_view url) {
  // As unsigned values, non-ASCII bytes are 0x80 or above and fail the upper bound, whether or not
  // char is signed.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '#') return false;
  return true;
}

// Walks the labels between dots. For "a..b" the second label is empty and the host is refused;
// "a." fails the same way on its last label.
bool valid_name_host(std::string_view host) {
  if (host.empty()) return false;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    const auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return false;  // ".." or a trailing dot
    for (char c : label)
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Checks the brackets, the length and the character set, not the grouping of the digits. The
// shortest text that passes has four characters, such as "[::]".
bool valid_ipv6_host(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  for (char c : host.substr(1, host.size() - 2))
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return true;
}

Outcome<void> read_authority(std::string_view authority, RequestAddress& out) {
  // User info and any escape in the authority are where readers part ways.
  if (authority.find_first_of("@%") != std::string_view::npos) return fail(kInvalid);
  std::string_view host = authority;
  std::string_view port;
  const auto close = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon starts a port only when it follows the closing bracket. "[::1]" has its last colon
  // inside the brackets and so no port, while "[::1]:8443" splits into "[::1]" and "8443".
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return fail(kInvalid);
  }
  if (!valid_name_host(host) && !valid_ipv6_host(host)) return fail(kInvalid);
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be digits giving 1 to 65535. The length limit also bounds leading zeros:
    // "00443" is read as 443, "000443" is refused.
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535 || port.size() > 5)
      return fail(kInvalid);
    out.port = static_cast<std::uint16_t>(value);
  }
  out.host = platform::ascii_lower(host);
  return {};
}

// "." or "..", also with the dots escaped ("%2e"): both readers drop such
// segments, each in its own way.
bool dot_segment(std::string_view segment) {
  std::string plain;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // For "%2E." the escape adds one dot and skips its two hex digits, then the plain dot follows,
    // giving "..".
    if (segment[i] == '%' && equals_ascii_case_insensitive(segment.substr(i + 1, 2), "2e")) {
      plain += '.';
      i += 2;
    } else {
      plain += segment[i];
    }
  }
  return plain == "." || plain == "..";
}

bool valid_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  // The bound includes path.size() so that the empty segment after a final slash is visited too;
  // start then moves past the end and the loop stops.
  for (std::size_t start = 1; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (dot_segment(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  // An escaped slash or backslash is a separator to some servers only.
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1))
    if (equals_ascii_case_insensitive(path.substr(at + 1, 2), "2f") ||
        equals_ascii_case_insensitive(path.substr(at + 1, 2), "5c"))
      return false;
  return path.find_first_of("[]") == std::string_view::npos;
}

}  // namespace

Outcome<RequestAddress> read_upload_address(std::string_view url) {
  const auto colon = url.find(':');
  // An empty address has no colon and stops at the first test, before front() could read from
  // empty text.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url.front())) return fail(kInvalid);
  if (!equals_ascii_case_insensitive(url.substr(0, colon), "https")) {
    // Only a well-formed other scheme, such as "http", gets the HTTPS message; a malformed one
    // counts as an invalid address.
    for (char c : url.substr(0, colon))
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail(kInvalid);
    return fail("Upload URL must use HTTPS");
  }
  if (!plain_text(url)) return fail(kInvalid);
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return fail(kInvalid);
  rest.remove_prefix(2);
  const auto authority_end = rest.find_first_of("/?");
  RequestAddress address;
  LUMIVORA_TRY(read_authority(rest.substr(0, authority_end), address));
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  const auto question = rest.find('?');
  address.path = std::string(rest.substr(0, question));
  if (address.path.empty()) address.path = "/";
  // Set even when nothing follows the "?", so an empty query stays distinct from an absent one.
  if (question != std::string_view::npos) address.query = std::string(rest.substr(question + 1));
  if (!valid_path(address.path)) return fail(kInvalid);
  return address;
}

std::string_view first_path_segment(const RequestAddress& address) {
  std::string_view path = address.path;
  // Needs a path that is not empty, which read_upload_address ensures. "/a/b" gives "a".
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

}  // namespace lumivora::upload
