/*
 * Opens web pages in the user's browser once their URL has passed its checks. Sign-in and project
 * URLs are parsed and tested piece by piece, and the first failed test returns before the opener
 * is reached. Fixed destinations are looked up by key in a table, so no text from the caller
 * enters their URL. Every road ends in open_page; sign-in passes on the text it received, while a
 * project link is rebuilt from its parsed form.
 */
#include "commands/external_pages.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app_context/deployment.h"
#include "shell/opener.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

namespace deployment = app_context::deployment;

// Plain ASCII ranges, so the result doesn't depend on the locale and bytes of accented letters are
// refused.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_of(std::string_view s, bool (*pred)(char)) { return std::ranges::all_of(s, pred); }

}  // namespace

// Hosts are compared whole, so a subdomain of either one is refused. The host is tested for
// presence before it is read. Path, credentials and query are not looked at here; the caller
// checks those.
bool is_approved_https_url(const WebUrl& url) {
  return url.scheme == "https" && !url.port && url.host &&
         (*url.host == deployment::kMakerDomain || *url.host == deployment::kCloudApiHost);
}

// A repeated name is refused rather than resolved to its first or last value: "state=a&state=b"
// yields two values and fails. Otherwise this check and the receiving server could each settle on
// a different one.
Outcome<std::string> single_query_parameter(const QueryParameters& parameters, std::string_view name) {
  const auto found = parameters.find(std::string(name));
  if (found == parameters.end() || found->second.size() != 1 || found->second.front().empty())
    return fail("OAuth URL has an invalid " + std::string(name) + " parameter");
  return found->second.front();
}

namespace {

bool is_token_character(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }

}  // namespace

// Accepts 1 to 128 ASCII letters, digits, "_" or "-". Dots, slashes and percent signs fail, so a
// segment can't climb the path or carry an encoded character.
bool check_project_path_segment(std::string_view segment) {
  return !segment.empty() && segment.size() <= 128 && all_of(segment, is_token_character);
}

namespace {

constexpr std::string_view kOAuthRedirectUri = "app.lumivora.desktop:/oauth/callback";
constexpr std::string_view kOAuthScope = "projects:read photos:share";
constexpr std::string_view kMissingPkce = "OAuth URL does not contain the required PKCE parameters";

// The parameters beyond client_id, state and code_challenge, each looked up
// and compared in turn; the first lookup or comparison that fails answers.
Outcome<void> check_fixed_parameters(const QueryParameters& parameters) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFixed{{
      {"redirect_uri", kOAuthRedirectUri},
      {"response_type", "code"},
      {"scope", kOAuthScope},
      {"code_challenge_method", "S256"},
  }};
  for (const auto& [name, expected] : kFixed) {
    auto value = LUMIVORA_TRY(single_query_parameter(parameters, name));
    // The comparison is exact, so the same scopes in another order are refused. A missing or
    // repeated name has already returned its own message naming the parameter; a wrong value gets
    // the general one.
    if (value != expected) return fail(kMissingPkce);
  }
  return {};
}

// The three variable values must be present before any is measured, so an absent one is reported
// by name.
Outcome<void> check_pkce_parameters(const QueryParameters& parameters) {
  auto client_id = LUMIVORA_TRY(single_query_parameter(parameters, "client_id"));
  auto state = LUMIVORA_TRY(single_query_parameter(parameters, "state"));
  auto challenge = LUMIVORA_TRY(single_query_parameter(parameters, "code_challenge"));
  if (client_id.size() > 200) return fail(kMissingPkce);
  if (auto fixed = check_fixed_parameters(parameters); !fixed) return fixed;
  // An S256 challenge is a 32-byte hash in unpadded base64url, which takes 43 characters, so 42 is
  // refused. The state needs 16 to 256 characters from the same alphabet.
  if (state.size() < 16 || state.size() > 256 || challenge.size() < 43 || challenge.size() > 128 ||
      !all_of(challenge, is_token_character) || !all_of(state, is_token_character))
    return fail(kMissingPkce);
  return {};
}

Outcome<void> open_page(shell::Opener& opener, const std::string& url) {
  LUMIVORA_TRY(opener.open_url(url));
  return {};
}

// `path` must bring its own leading slash, since nothing is put between it and the host.
std::string web_page(std::string_view path) {
  return "https://" + std::string(deployment::kMakerDomain) + std::string(path);
}

}  // namespace

Outcome<void> open_oauth_url(shell::Opener& opener, const std::string& url) {
  const auto parsed = read_web_url(url);
  if (!parsed) return fail("Invalid OAuth URL");
  if (!parsed->username.empty() || !parsed->password.empty() || parsed->fragment)
    return fail("OAuth URL contains forbidden credentials or a fragment");
  // The path must match exactly; a trailing slash is enough to be refused.
  if (parsed->path_text() != "/oauth/authorize") return fail("OAuth URL has an unexpected authorization path");
  if (!is_approved_https_url(*parsed)) return fail("OAuth URL is not an approved Lumivora authorization endpoint");
  LUMIVORA_TRY(check_pkce_parameters(query_parameters(*parsed)));
  // The text as the page built it: the browser reads it exactly as it was read here.
  return open_page(opener, url);
}

// Keys match whole and case-sensitively: "pricing" gives the "/pricing" page, "Pricing" gives
// none. A new destination needs only a table row and the array's count raised.
std::optional<std::string> external_destination_url(std::string_view destination) {
  // The codecs for HEIF and HEVC photos and videos come from the system's
  // packages on Linux; the service's page says which ones to install.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kDestinations{{
      {"website", "/"},
      {"pricing", "/pricing"},
      {"studio", "/products/studio"},
      {"account-settings", "/account/settings"},
      {"desktop-download", "/desktop/download"},
      {"heif-codec", "/desktop/linux-codecs#heif"},
      {"hevc-codec", "/desktop/linux-codecs#hevc"},
  }};
  for (const auto& [key, path] : kDestinations)
    if (key == destination) return web_page(path);
  return std::nullopt;
}

Outcome<void> app_open_external(shell::Opener& opener, const std::string& destination) {
  const auto url = external_destination_url(destination);
  if (!url) return fail("Unknown external destination");
  return open_page(opener, *url);
}

Outcome<void> app_open_cloud_project(shell::Opener& opener, const std::string& project_url) {
  const auto parsed = read_web_url(project_url);
  if (!parsed) return fail("Invalid Lumivora project URL");
  // `host` is optional, and an absent one compares unequal to the domain, so it is refused too.
  // Unlike sign-in, the API host is not accepted here, nor is a query.
  if (parsed->scheme != "https" || parsed->host != deployment::kMakerDomain || parsed->port ||
      !parsed->username.empty() || !parsed->password.empty() || parsed->query || parsed->fragment)
    return fail("Project URL is not an approved Lumivora link");
  // Exactly two segments are allowed: "/p/abc-123" passes, while "/p" and "/p/abc/edit" fail. The
  // size is tested before either segment is read.
  if (parsed->opaque_path || parsed->path.size() != 2 || parsed->path[0] != "p" ||
      !check_project_path_segment(parsed->path[1]))
    return fail("Project URL has an invalid project path");
  return open_page(opener, parsed->serialize());
}

}  // namespace lumivora::commands
