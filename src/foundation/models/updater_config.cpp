/*
 * Parses URLs and semantic versions by hand and turns JSON into a checked updater configuration
 * and a uniform release description. The Url and SemVer codecs call parse_url() and
 * parse_semver(), so those checks have already run when read_updater_config() and
 * read_remote_release() see a record. The version readers share one VersionCursor and must run in
 * textual order, as each starts where the last one stopped. Failures come back as result values
 * carrying a message.
 */
#include "models/updater_config.h"

#include <algorithm>
#include <cctype>

namespace lumivora::models {

namespace {

// Plain ASCII ranges: unlike std::isalpha, the result does not depend on the locale, and negative
// char values are fine.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// For these schemes parse_url() goes on to read a host and port; for others it stops after the
// scheme.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool forbidden_host_character(char c) {
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20
  // and make every non-ASCII host fail.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || forbidden.find(c) != std::string_view::npos;
}

}  // namespace

json::Result<Url> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  Url url;
  url.text = std::string(text);
  std::size_t i = 0;
  if (text.empty() || !is_alpha(text[0])) return fail("relative URL without a base");
  while (i < text.size() &&
         (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  if (i >= text.size() || text[i] != ':') return fail("relative URL without a base");
  url.scheme = lower(text.substr(0, i));
  ++i;
  // "mailto:someone" returns here with an empty host and no port.
  if (!special_scheme(url.scheme)) return url;
  while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
  // find_first_of gives npos when nothing follows the host; min turns that into the end of the
  // text.
  const std::size_t end = std::min(text.find_first_of("/\\?#", i), text.size());
  std::string_view authority = text.substr(i, end - i);
  // User information ends at the last '@'. It has to go before the search for ':', or the colon in
  // "user:pw@host" would be taken for the start of a port.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    // The brackets stay part of the host. They later mark it as exempt from the
    // forbidden-character test, which would refuse its colons.
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
  } else {
    const std::size_t colon = host.find(':');
    host = authority.substr(0, colon);
    // The colon stays in authority, so "host:443" leaves ":443" for the port step and a bare
    // "host" leaves nothing.
    authority.remove_prefix(colon == std::string_view::npos ? authority.size() : colon);
  }
  if (!authority.empty()) {  // ":port"
    std::string_view digits = authority.substr(1);
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return fail("invalid port number");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so port never exceeds 655359 before the test and cannot wrap,
      // however long the digits run.
      if (port > 65535) return fail("invalid port number");
    }
    // "host:" is accepted and leaves the port unset, which differs from an explicit port 0.
    if (!digits.empty()) url.port = static_cast<std::uint16_t>(port);
  }
  if (host.empty()) {
    if (url.scheme == "file") return url;
    return fail("empty host");
  }
  if (host.front() != '[' && std::any_of(host.begin(), host.end(), forbidden_host_character))
    return fail("invalid domain character");
  url.host = lower(host);
  return url;
}

namespace {

// A view and a read position, passed by reference. It does not own the text, which must outlive
// it.
struct VersionCursor {
  std::string_view s;
  std::size_t i = 0;
};

std::string quoted(char c) { return std::string("'") + c + "'"; }

// Reads digits up to the first other character and leaves that one for the caller. "0" is
// accepted, "01" is not.
json::Result<std::uint64_t> read_number(VersionCursor& c, std::string_view position) {
  if (c.i >= c.s.size()) return fail("unexpected end of input while parsing " + std::string(position));
  if (!is_digit(c.s[c.i]))
    return fail("unexpected character " + quoted(c.s[c.i]) + " while parsing " + std::string(position));
  if (c.s[c.i] == '0' && c.i + 1 < c.s.size() && is_digit(c.s[c.i + 1]))
    return fail("invalid leading zero in " + std::string(position));
  std::uint64_t value = 0;
  while (c.i < c.s.size() && is_digit(c.s[c.i])) {
    const auto digit = static_cast<std::uint64_t>(c.s[c.i] - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. At
    // 1844674407370955161 a next digit of 5 still fits and gives the maximum; 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return fail("value of " + std::string(position) + " exceeds u64::MAX");
    value = value * 10 + digit;
    ++c.i;
  }
  return value;
}

// The two names serve different messages: "1.2" reports the missing patch number, "1.2x" reports
// 'x' after the minor number.
json::Status expect_dot(VersionCursor& c, std::string_view after, std::string_view next) {
  if (c.i >= c.s.size()) return fail("unexpected end of input while parsing " + std::string(next));
  if (c.s[c.i] != '.') return fail("unexpected character " + quoted(c.s[c.i]) + " after " + std::string(after));
  ++c.i;
  return {};
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers have no leading zero.
json::Result<std::string> read_identifiers(VersionCursor& c, std::string_view position, bool numeric_rule, char stop) {
  const std::size_t start = c.i;
  std::size_t segment = c.i;
  for (;; ++c.i) {
    // The stop character is not consumed, so parse_semver() can still see the '+' that opens the
    // build metadata.
    const bool end = c.i >= c.s.size() || c.s[c.i] == stop;
    if (end || c.s[c.i] == '.') {
      const std::string_view id = c.s.substr(segment, c.i - segment);
      // Catches "1.2.3-", "rc..1" and a trailing dot alike.
      if (id.empty()) return fail("empty identifier segment in " + std::string(position));
      // "01" is refused in a pre-release, while "0" and "01a" pass. Build metadata skips this
      // rule, so "001" is valid there.
      if (numeric_rule && id.size() > 1 && id[0] == '0' && std::all_of(id.begin(), id.end(), is_digit))
        return fail("invalid leading zero in " + std::string(position));
      if (end) break;
      segment = c.i + 1;
      continue;
    }
    const char ch = c.s[c.i];
    if (!is_alpha(ch) && !is_digit(ch) && ch != '-')
      return fail("unexpected character " + quoted(ch) + " while parsing " + std::string(position));
  }
  return std::string(c.s.substr(start, c.i - start));
}

int compare_pre(std::string_view a, std::string_view b) {
  // A version without a pre-release ranks above one with it: 1.0.0-rc.1 comes before 1.0.0.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    const std::size_t da = std::min(a.find('.'), a.size());
    const std::size_t db = std::min(b.find('.'), b.size());
    const std::string_view ia = a.substr(0, da), ib = b.substr(0, db);
    const bool na = std::all_of(ia.begin(), ia.end(), is_digit), nb = std::all_of(ib.begin(), ib.end(), is_digit);
    int r = 0;
    // Numeric identifiers have no leading zeros after parsing, so the longer one is larger: "9"
    // sorts before "10" without converting to an integer that could overflow. A numeric identifier
    // ranks below one with letters.
    if (na && nb) r = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    else if (na != nb) r = na ? -1 : 1;
    else r = ia.compare(ib);
    if (r != 0) return r < 0 ? -1 : 1;
    const bool ea = da >= a.size(), eb = db >= b.size();
    // When all shared identifiers are equal, the shorter list ranks lower: "rc" before "rc.1".
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

json::Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  VersionCursor c{text};
  SemVer v;
  auto major = LUMIVORA_TRY(read_number(c, "major version number"));
  LUMIVORA_TRY(expect_dot(c, "major version number", "minor version number"));
  auto minor = LUMIVORA_TRY(read_number(c, "minor version number"));
  LUMIVORA_TRY(expect_dot(c, "minor version number", "patch version number"));
  auto patch = LUMIVORA_TRY(read_number(c, "patch version number"));
  v.major = major;
  v.minor = minor;
  v.patch = patch;
  if (c.i < text.size() && text[c.i] == '-') {
    ++c.i;
    auto pre = LUMIVORA_TRY(read_identifiers(c, "pre-release identifier", true, '+'));
    v.pre = pre;
  }
  if (c.i < text.size() && text[c.i] == '+') {
    ++c.i;
    auto build = LUMIVORA_TRY(read_identifiers(c, "build metadata", false, '\0'));
    v.build = build;
  }
  if (c.i < text.size()) {
    // Parsed pre-release and build parts cannot be empty, so a non-empty one shows which part was
    // read last.
    const std::string_view after = !v.build.empty() ? "build metadata"
                                   : !v.pre.empty() ? "pre-release identifier"
                                                    : "patch version number";
    return fail("unexpected character " + quoted(text[c.i]) + " after " + std::string(after));
  }
  return v;
}

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto r = a.major <=> b.major; r != 0) return r;
  if (auto r = a.minor <=> b.minor; r != 0) return r;
  if (auto r = a.patch <=> b.patch; r != 0) return r;
  if (int r = compare_pre(a.pre, b.pre); r != 0)
    return r < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // Comparing the build text keeps this ordering in step with the defaulted ==, which also looks
  // at build: the result is equal only when all members match.
  const int r = a.build.compare(b.build);
  return r < 0 ? std::strong_ordering::less : r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool updater_dangerous_options_honoured() {
#ifdef LUMIVORA_DEVELOPMENT_BUILD
  return true;
#else
  return false;
#endif
}

UpdaterTransportPolicy updater_transport_policy(const UpdaterConfig& config) {
  // The empty braces give a policy with all three permissions false.
  if (!updater_dangerous_options_honoured()) return {};
  // Filled by position, so the order must match the members of UpdaterTransportPolicy; swapped
  // bools would still compile.
  return {config.dangerous_insecure_transport_protocol, config.dangerous_accept_invalid_certs,
          config.dangerous_accept_invalid_hostnames};
}

json::Result<UpdaterConfig> read_updater_config(const json::Value& value) {
  auto config = json::read_json_value<UpdaterConfig>(value);
  if (!config) return config;
  // Asks the policy and not the configuration member, so a build that ignores the dangerous
  // options still insists on https. The plain comparison below works because parse_url()
  // lower-cases the scheme.
  const bool insecure_allowed = updater_transport_policy(*config).allow_insecure_transport;
  for (const Url& endpoint : config->endpoints)
    if (endpoint.scheme != "https" && !insecure_allowed)
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return config;
}

// Accepts both manifest layouts and reduces them to one RemoteRelease.
json::Result<RemoteRelease> read_remote_release(const json::Value& value) {
  auto inner = LUMIVORA_TRY(json::read_json_value<InnerRemoteRelease>(value));
  RemoteRelease release;
  release.version = std::move(inner.version);
  release.notes = std::move(inner.notes);
  if (inner.pub_date) {
    // An absent date is fine, but one that cannot be parsed rejects the whole release.
    release.pub_date_ms = json::unix_ms_from_rfc3339(*inner.pub_date);
    if (!release.pub_date_ms) return fail("invalid value for `pub_date`: the text is not an RFC 3339 date and time");
  }
  // A platform table takes precedence, even an empty one; the top-level url and signature are then
  // not looked at.
  if (inner.platforms) {
    release.data = std::move(*inner.platforms);
    return release;
  }
  // Without a table both top-level values are required, and the url is reported first if both are
  // absent.
  if (!inner.url) return fail("the `url` field was not set on the updater response");
  if (!inner.signature) return fail("the `signature` field was not set on the updater response");
  release.data = ReleaseManifestPlatform{std::move(*inner.url), std::move(*inner.signature)};
  return release;
}

}  // namespace lumivora::models
