/*
 * Decides whether an upload may go out: where it is sent, whether its authorization is bound to
 * the prepared photo, and which headers it carries. An address is parsed and matched against a
 * comma-separated allowlist first; then the checksum header must equal the photo's SHA-256, and
 * the signed-headers parameter of the query must name that header. Header building and the size
 * and share link checks stand apart and can be called alone. The functions keep no state and
 * report the first failure they meet.
 */
#include "upload/upload_checks.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "app_context/deployment.h"
#include "models/failure.h"
#include "platform/try.h"
#include "upload/upload_query.h"
#include "platform/text_encoding.h"
#include "upload/upload_address.h"

namespace lumivora::upload {

using models::fail;

namespace {

using upload::equals_ascii_case_insensitive;

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// A generic endpoint of the storage service serves every bucket, so a
// host-alone entry never admits it.
bool is_generic_storage_endpoint(std::string_view host) {
  namespace d = app_context::deployment;
  // Splits the host into labels, so that the tests below depend on their number and position. The
  // comparisons are exact and count on the lower-cased host that read_upload_address returns.
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const std::string_view service = d::kObjectStoreServiceLabel;
  const std::size_t n = labels.size();
  if (n < 3 || labels[n - 2] != d::kObjectStoreDomainLabels[0] || labels[n - 1] != d::kObjectStoreDomainLabels[1])
    return false;
  const std::string hyphenated = std::string(service) + "-";
  // The accepted shapes are the service label alone or with a hyphenated suffix, then the service
  // followed by one label, then the service, "dualstack" and one label, each before the two domain
  // labels. A bucket name in front takes the place of labels[0], so such a host is not generic.
  if (n == 3)
    return labels[0] == service || (labels[0].starts_with(hyphenated) && labels[0].size() > hyphenated.size());
  if (n == 4) return labels[0] == service && !labels[1].empty();
  if (n == 5) return labels[0] == service && labels[1] == "dualstack" && !labels[2].empty();
  return false;
}

// An entry is either a host or a host with one path segment. "host/photos/" loses its final slash
// and admits paths whose first segment is exactly "photos", case included. An entry that is blank,
// contains a scheme or has two segments matches nothing.
bool entry_matches(std::string_view entry, const RequestAddress& address) {
  entry = trimmed(entry);
  while (entry.ends_with('/')) entry.remove_suffix(1);
  if (entry.empty() || entry.find("://") != std::string_view::npos) return false;
  const auto slash = entry.find('/');
  const std::string_view host = entry.substr(0, slash);
  if (host.empty() || !equals_ascii_case_insensitive(address.host, host)) return false;
  if (slash == std::string_view::npos) return !is_generic_storage_endpoint(address.host);
  const std::string_view segment = entry.substr(slash + 1);
  if (segment.empty() || segment.find('/') != std::string_view::npos) return false;
  return first_path_segment(address) == segment;
}

Check check_signed_headers_parameter(const RequestAddress& address) {
  const auto values = upload::collect_signed_headers_values(address.query.value_or(""));
  // A missing parameter and a repeated one both fail, since with two values it would be unclear
  // which one counts.
  if (values.size() == 1) {
    std::string_view rest = values.front();
    for (;;) {
      const auto semicolon = rest.find(';');
      // Compares whole names between semicolons, so a longer name that merely contains the
      // checksum header's name does not count. The last name has no semicolon after it and is
      // compared before the loop ends.
      if (equals_ascii_case_insensitive(rest.substr(0, semicolon), upload::kChecksumHeader)) return {};
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return fail("The upload authorization does not sign the photo checksum");
}

bool is_token_character(char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kSymbols.find(c) != std::string_view::npos;
}

// Refuses control characters except the tab. This keeps out carriage return and line feed, which
// could otherwise end the header line and begin another. Bytes from 0x80 up pass.
bool valid_field_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Names the page may set beyond the storage's own x-amz-* headers.
bool allowed_header_name(std::string_view lower_name) {
  // Entries must be in lower case, because the caller passes a lowered name and the comparison is
  // exact.
  static constexpr std::array<std::string_view, 6> kContentHeaders = {
      "cache-control", "content-disposition", "content-encoding", "content-language", "content-md5", "expires"};
  if (lower_name.starts_with("x-amz-")) return true;
  for (auto name : kContentHeaders)
    if (name == lower_name) return true;
  return false;
}

}  // namespace

Outcome<RequestAddress> read_allowed_upload_address(std::string_view url, std::string_view allowlist) {
  auto address = read_upload_address(url);
  if (!address) return address;
  // An empty allowlist still runs the loop once, with an empty entry that matches nothing, so it
  // admits no address.
  for (std::size_t start = 0; start <= allowlist.size();) {
    const auto comma = allowlist.find(',', start);
    const auto end = comma == std::string_view::npos ? allowlist.size() : comma;
    if (entry_matches(allowlist.substr(start, end - start), *address)) return address;
    start = end + 1;
  }
  return fail("Upload URL is not in Lumivora's build-time allowlist");
}

Check check_upload_url_allowlist(std::string_view url, std::string_view allowlist) {
  LUMIVORA_TRY(read_allowed_upload_address(url, allowlist));
  return {};
}

Check check_signed_checksum_header(const HeaderMap& headers, std::string_view prepared_sha256) {
  const auto values = upload::collect_checksum_header_values(headers);
  if (values.size() != 1) return fail("The upload authorization must contain exactly one signed photo checksum");
  const std::string& text = values.front();
  // The extra byte keeps the buffer from being empty when the header value is.
  std::vector<unsigned char> decoded(text.size() + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder reports success even if it stops early, so the end must also
  // be compared with the end of the text to refuse trailing characters.
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("The upload authorization contains an invalid photo checksum");
  // Both lengths are settled before the loop, which would otherwise read past the hex text or the
  // decoded bytes.
  bool matches = prepared_sha256.size() == 64 && length == 32;
  for (std::size_t i = 0; matches && i < 32; ++i) {
    const int high = hex_digit_value(prepared_sha256[2 * i]);
    const int low = hex_digit_value(prepared_sha256[2 * i + 1]);
    // Two hex digits make one byte: "a3" gives 10 and 3, and (10 << 4) | 3 is 163. A negative
    // digit value marks a character that is not hex.
    matches = high >= 0 && low >= 0 && ((high << 4) | low) == decoded[i];
  }
  if (!matches) return fail("The upload authorization does not match the prepared photo");
  return {};
}

Check validate_upload_authorization(std::string_view url, const HeaderMap& headers, std::string_view prepared_sha256,
                                    std::string_view allowlist) {
  auto address = LUMIVORA_TRY(read_allowed_upload_address(url, allowlist));
  // The two checksum checks complete each other: this one ties the header to the photo, the next
  // one requires the query to list that header as signed.
  if (auto checksum = check_signed_checksum_header(headers, prepared_sha256); !checksum) return checksum;
  return check_signed_headers_parameter(address);
}

Check check_quick_share_size(std::uint64_t size) {
  if (size == 0) return fail("Dovod Ezera cannot upload an empty photo");
  // A photo of exactly kMaxShareBytes is still accepted.
  if (size > kMaxShareBytes) return fail("Dovod Ezera supports photos up to 500 MiB");
  return {};
}

Outcome<HeaderList> check_upload_request(std::string_view method, const HeaderMap& headers,
                                         std::string_view content_type) {
  // The empty test is needed because all_of is true for an empty range.
  if (method.empty() || !std::ranges::all_of(method, is_token_character)) return fail("Invalid upload method");
  return build_upload_headers(headers, content_type);
}

Outcome<HeaderList> build_upload_headers(const HeaderMap& headers, std::string_view content_type) {
  if (!valid_field_value(content_type)) return fail("Prepared upload content type is invalid");
  // Counts the headers as supplied, including those dropped below.
  if (headers.size() > kMaxUploadHeaders) return fail("The upload authorization has too many headers");
  // The content type comes from the prepared photo and goes first; one supplied with the
  // authorization is dropped in the loop.
  HeaderList list{{"content-type", std::string(content_type)}};
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::ranges::all_of(name, is_token_character)) return fail("Invalid upload header: " + name);
    std::string lower = platform::ascii_lower(name);
    // These are skipped without an error, and before the length and value checks, so their values
    // are not looked at.
    if (lower == "content-length" || lower == "content-type" || lower == "host") continue;
    if (!allowed_header_name(lower)) return fail("Upload header is not allowed: " + name);
    if (name.size() > kMaxUploadHeaderName || value.size() > kMaxUploadHeaderValue)
      return fail("Upload header is too long: " + name);
    if (!valid_field_value(value)) return fail("Invalid value for " + name);
    list.emplace_back(std::move(lower), value);
  }
  return list;
}

Check check_share_link_host(std::string_view url) {
  constexpr std::string_view scheme = "https:";
  // Only addresses that begin with "https:", in either case, have their host compared here; other
  // text returns success at this point.
  if (url.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      }))
    return {};
  std::string_view rest = url.substr(scheme.size());
  // Skips any run of slashes and backslashes after the scheme. If nothing else follows,
  // find_first_not_of returns npos, and min limits the step to the text's length.
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  const std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  std::string host(authority);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // One final dot is ignored. User info or a port stays in the text and makes the comparison fail,
  // as does a subdomain.
  if (host.ends_with('.')) host.pop_back();
  if (host != app_context::deployment::kMakerDomain) return fail("Share URL is not a Lumivora share link");
  return {};
}

}  // namespace lumivora::upload
