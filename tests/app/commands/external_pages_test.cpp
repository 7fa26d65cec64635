// The pages the program opens in the browser: what is opened, byte for byte,
// and that every refused link opens nothing.
#include "commands/external_pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/opener.h"

namespace commands_external_pages {

using namespace lumivora;
namespace fs = std::filesystem;

namespace {

// The refusal texts are compared whole, so a case passes only when it is refused for the expected
// reason. kMissingPkce is also the answer for a parameter that is present once but has an
// unacceptable value, such as a state of 15 characters.
constexpr const char* kMissingPkce = "OAuth URL does not contain the required PKCE parameters";
constexpr const char* kNotApprovedEndpoint = "OAuth URL is not an approved Lumivora authorization endpoint";
constexpr const char* kForbiddenParts = "OAuth URL contains forbidden credentials or a fragment";
constexpr const char* kNotApprovedLink = "Project URL is not an approved Lumivora link";
constexpr const char* kBadProjectPath = "Project URL has an invalid project path";

// A logging opener in a folder of its own; `take_opened` answers the URLs
// opened since the last call.
class ExternalPages : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's final name over the X's, so the pattern has to be a writable array
  // and not a pointer to a literal. A new folder for each test keeps one test's log out of the
  // next.
  void SetUp() override {
    char pattern[] = "/tmp/lumivora-pages-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    log_ = (dir_ / "opened.log").string();
    opener_ = shell::make_logging_opener(log_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reading also removes the log, which is what limits the answer to the URLs since the last call.
  // When nothing was opened there may be no log at all: the stream then yields no lines, the
  // removal does nothing, and the result is empty, as the refusal tests expect.
  std::vector<std::string> take_opened() {
    std::vector<std::string> urls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.starts_with("open-url\t")) << line;
      // Cut at the first tab only, so a tab inside the URL itself survives; one of the sign-in
      // links below contains one.
      urls.push_back(line.substr(line.find('\t') + 1));
    }
    in.close();
    fs::remove(log_);
    return urls;
  }

  fs::path dir_;
  std::string log_;
  std::unique_ptr<shell::Opener> opener_;
};

// A sign-in link that passes, at the lower limits of state and challenge and
// the upper limit of the client id.
const std::string kState(16, 's');
// 42 letters and the underscore make 43 characters. The refusal cases drop the first one to get
// 42, which is too short.
const std::string kChallenge = std::string(42, 'C') + "_";
const std::string kClient(200, 'c');
const std::string kRedirect = "redirect_uri=app.lumivora.desktop%3A%2Foauth%2Fcallback";
const std::string kQuery = "client_id=" + kClient + "&" + kRedirect +
                           "&response_type=code&scope=projects%3Aread+photos%3Ashare&state=" + kState +
                           "&code_challenge=" + kChallenge + "&code_challenge_method=S256";
const std::string kSignIn = "https://api.lumivora.app/oauth/authorize?" + kQuery;

// Changes the first occurrence only. When `from` is not in the text, the failure names both
// strings and the replace then throws out_of_range, so a case cannot quietly run with an unchanged
// link.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) ADD_FAILURE() << from << " not in " << text;
  return text.replace(at, from.size(), to);
}

TEST_F(ExternalPages, SignInLinksAreOpenedExactlyAsReceived) {
  // Shows what the check leaves free: the order of the parameters, extra ones such as prompt and
  // utm, an empty pair between two ampersands, and a scope with plain colons and %20 where kQuery
  // has %3A and a plus sign.
  const std::string reordered =
      "https://lumivora.app/oauth/authorize?code_challenge_method=S256&prompt=login&state=" + kState +
      "&scope=projects:read%20photos:share&code_challenge=" + kChallenge + "&response_type=code&&" + kRedirect +
      "&client_id=desktop&utm=a+b";
  for (const std::string& url : {
           kSignIn, reordered,
           "HTTPS://API.Lumivora.App:443/oauth/authorize?" + kQuery,     // default port, any case
           "https://api.lumivora.%61pp/oauth/x/../authorize?" + kQuery,  // read as the browser reads it
           "https://api.lumivora.app/oauth/auth\torize?" + kQuery,       // the browser drops tabs
       }) {
    EXPECT_TRUE(commands::open_oauth_url(*opener_, url)) << url;
    // Exactly one URL, equal to the input with its capitals, port, escapes and tab. The link is
    // judged by its parsed form but opened as received, unlike project links, which are opened
    // rewritten.
    EXPECT_EQ(take_opened(), std::vector{url});
  }
}

TEST_F(ExternalPages, SignInLinksOutsideTheFlowAreRefused) {
  const std::string path = "/oauth/authorize?" + kQuery;
  // The cases also fix the order of the checks. In the backslash case the browser reading makes
  // evil.example the host and the rest a path, yet the answer is about the path, so the path is
  // checked before the host. A parameter that is missing, repeated or empty is reported by its
  // name; one with a wrong value gets kMissingPkce. Scope is matched as exact decoded text, so
  // swapped parts or two spaces are refused, and %3D in the challenge counts as the equals sign it
  // decodes to.
  const struct {
    std::string url, error;
  } cases[] = {
      {"api.lumivora.app" + path, "Invalid OAuth URL"},
      {"https://api.lumivora.app:99999" + path, "Invalid OAuth URL"},
      {"https://\xEF\xBD\x81pi.lumivora.app" + path, "Invalid OAuth URL"},  // full-width letter
      {"https://user:pw@api.lumivora.app" + path, kForbiddenParts},
      {"https://api.lumivora.app@evil.example" + path, kForbiddenParts},
      {kSignIn + "#top", kForbiddenParts},
      {kSignIn + "#", kForbiddenParts},
      {"https://api.lumivora.app/oauth/authorize/?" + kQuery, "OAuth URL has an unexpected authorization path"},
      {"https://evil.example\\@api.lumivora.app" + path, "OAuth URL has an unexpected authorization path"},
      {"http://api.lumivora.app" + path, kNotApprovedEndpoint},
      {"https://api.lumivora.app:8443" + path, kNotApprovedEndpoint},
      {"https://api.lumivora.app." + path, kNotApprovedEndpoint},
      {"https://api.lumivora.app.evil.example" + path, kNotApprovedEndpoint},
      {"https://cdn.lumivora.app" + path, kNotApprovedEndpoint},
      {replaced(kSignIn, "client_id=" + kClient + "&", ""), "OAuth URL has an invalid client_id parameter"},
      {kSignIn + "&state=" + kState, "OAuth URL has an invalid state parameter"},
      {replaced(kSignIn, kRedirect, "redirect_uri="), "OAuth URL has an invalid redirect_uri parameter"},
      {replaced(kSignIn, "response_type=code&", ""), "OAuth URL has an invalid response_type parameter"},
      {replaced(kSignIn, "code_challenge_method=S256", "code_challenge_method"),
       "OAuth URL has an invalid code_challenge_method parameter"},
      {replaced(kSignIn, "client_id=", "client_id=c"), kMissingPkce},
      // The client id is measured before the later parameters are looked up.
      {replaced(replaced(kSignIn, "client_id=", "client_id=c"), kRedirect, "redirect_uri="), kMissingPkce},
      {replaced(kSignIn, "oauth%2Fcallback", "oauth%2Fcallback%2F"), kMissingPkce},
      {replaced(kSignIn, "response_type=code", "response_type=token"), kMissingPkce},
      {replaced(kSignIn, "projects%3Aread+photos%3Ashare", "photos%3Ashare+projects%3Aread"), kMissingPkce},
      {replaced(kSignIn, "projects%3Aread+photos%3Ashare", "projects%3Aread++photos%3Ashare"), kMissingPkce},
      {replaced(kSignIn, "code_challenge_method=S256", "code_challenge_method=plain"), kMissingPkce},
      {replaced(kSignIn, "state=" + kState, "state=" + kState.substr(1)), kMissingPkce},
      {replaced(kSignIn, "state=" + kState, "state=" + std::string(257, 's')), kMissingPkce},
      {replaced(kSignIn, "state=" + kState, "state=" + kState + "%21"), kMissingPkce},
      {replaced(kSignIn, kChallenge, kChallenge.substr(1)), kMissingPkce},
      {replaced(kSignIn, kChallenge, std::string(129, 'C')), kMissingPkce},
      {replaced(kSignIn, kChallenge, kChallenge + "="), kMissingPkce},
      {replaced(kSignIn, kChallenge, kChallenge + "%3D"), kMissingPkce},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::open_oauth_url(*opener_, c.url), std::unexpected(c.error)) << c.url;
    // The error alone is not enough: a link opened before its check failed would still show up in
    // the log.
    EXPECT_TRUE(take_opened().empty()) << c.url;
  }
}

TEST_F(ExternalPages, DestinationsOpenTheirFixedPages) {
  const struct {
    std::string key, url;
  } cases[] = {
      {"website", "https://lumivora.app/"},
      {"pricing", "https://lumivora.app/pricing"},
      {"studio", "https://lumivora.app/products/studio"},
      {"account-settings", "https://lumivora.app/account/settings"},
      {"desktop-download", "https://lumivora.app/desktop/download"},
      {"heif-codec", "https://lumivora.app/desktop/linux-codecs#heif"},
      {"hevc-codec", "https://lumivora.app/desktop/linux-codecs#hevc"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(commands::app_open_external(*opener_, c.key)) << c.key;
    EXPECT_EQ(take_opened(), std::vector{c.url});
  }
  // Keys match exactly, including case and spaces, and an address is not a key, even that of a
  // page on the list. Callers can therefore choose a page but not supply one.
  for (const char* key : {"Website", "website ", "", "https://lumivora.app/"}) {
    EXPECT_EQ(commands::app_open_external(*opener_, key), std::unexpected(std::string("Unknown external destination")));
    EXPECT_TRUE(take_opened().empty()) << key;
  }
}

TEST_F(ExternalPages, ProjectLinksOpenInTheirNormalForm) {
  // 128 characters is the longest id accepted; the refusal test below uses 129.
  const std::string longest_id(128, 'a');
  // What is opened is the parsed link written out again. In the third case the backslashes count
  // as slashes and x is cancelled by the two dots, leaving /p/abc; in the second the scheme and
  // host are lowered and the default port 443 is dropped.
  const struct {
    std::string url, opened;
  } cases[] = {
      {"https://lumivora.app/p/abc_DEF-123", "https://lumivora.app/p/abc_DEF-123"},
      {"HTTPS://Lumivora.APP:443/p/abc", "https://lumivora.app/p/abc"},
      {"https:\\\\lumivora.app\\x\\..\\p\\abc", "https://lumivora.app/p/abc"},
      {"https://lumivora.app/p/" + longest_id, "https://lumivora.app/p/" + longest_id},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(commands::app_open_cloud_project(*opener_, c.url)) << c.url;
    EXPECT_EQ(take_opened(), std::vector{c.opened});
  }
}

TEST_F(ExternalPages, ProjectLinksOutsideTheSiteAreRefused) {
  // Three answers for three stages: text that cannot be read as a URL, a link with the wrong
  // scheme, host, port or extra parts, and a path that is not /p/ with one id. A bare question
  // mark already counts as a query. The escape in a%2Fb is neither decoded into a separator nor
  // accepted as part of the id.
  const struct {
    std::string url, error;
  } cases[] = {
      {"lumivora.app/p/abc", "Invalid Lumivora project URL"},
      {"https://lumivora.app:x/p/abc", "Invalid Lumivora project URL"},
      {"https://lumivora.app/p/abc?", kNotApprovedLink},
      {"https://lumivora.app/p/abc?ref=mail", kNotApprovedLink},
      {"https://lumivora.app/p/abc#top", kNotApprovedLink},
      {"https://api.lumivora.app/p/abc", kNotApprovedLink},
      {"http://lumivora.app/p/abc", kNotApprovedLink},
      {"https://lumivora.app:8443/p/abc", kNotApprovedLink},
      {"https://me@lumivora.app/p/abc", kNotApprovedLink},
      {"https://lumivora.app/p/abc/", kBadProjectPath},
      {"https://lumivora.app/p/", kBadProjectPath},
      {"https://lumivora.app/p", kBadProjectPath},
      {"https://lumivora.app/projects/abc", kBadProjectPath},
      {"https://lumivora.app/p/a%2Fb", kBadProjectPath},
      {"https://lumivora.app/p/a.b", kBadProjectPath},
      {"https://lumivora.app/p/" + std::string(129, 'a'), kBadProjectPath},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::app_open_cloud_project(*opener_, c.url), std::unexpected(c.error)) << c.url;
    EXPECT_TRUE(take_opened().empty()) << c.url;
  }
}

TEST_F(ExternalPages, AFailingOpenerAnswersItsOwnText) {
  // The log's folder does not exist, so making the opener works and the failure comes with the
  // first open. The three inputs below are all acceptable, so each command gets as far as the
  // opener and must pass its text on unchanged.
  auto broken = shell::make_logging_opener((dir_ / "missing" / "opened.log").string());
  const std::string expected = "cannot write " + (dir_ / "missing" / "opened.log").string();
  EXPECT_EQ(commands::open_oauth_url(*broken, kSignIn), std::unexpected(expected));
  EXPECT_EQ(commands::app_open_external(*broken, "pricing"), std::unexpected(expected));
  EXPECT_EQ(commands::app_open_cloud_project(*broken, "https://lumivora.app/p/abc"), std::unexpected(expected));
}

TEST(WebUrlReader, ReadsLinksAsABrowserDoes) {
  const struct {
    std::string text, serialized;
  } cases[] = {
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://0300.168.0.1:0443", "https://192.168.0.1/"},
      {"http://Host:80/a/./b/%2e%2E/c?", "http://host/a/c?"},
      {"https://h/a b\"<>`{}^?q 'x\"#f g`", "https://h/a%20b%22%3C%3E%60%7B%7D%5E?q%20%27x%22#f%20g%60"},
      {"https://a@b:c@h/", "https://a%40b:c@h/"},
      {"https://h/%C3%A9\xC3\xA9", "https://h/%C3%A9%C3%A9"},
      {"https://h/a/..", "https://h/"},
      {"HTTPS:h", "https://h/"},
      {"mailto:Someone@Example.org?subject=x", "mailto:Someone@Example.org?subject=x"},
      {"file:///tmp/x", "file:///tmp/x"},
  };
  for (const auto& c : cases) {
    const auto url = commands::read_web_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->serialize(), c.serialized) << c.text;
  }
  // Among these, 65536 is one above the highest port, 256 does not fit the last byte of an IPv4
  // address, the IPv6 bracket is never closed, and %00 decodes to a character no host may contain.
  for (const char* bad : {"", "/relative", "https://", "https://h:65536/", "https://a b/", "https://1.2.3.256/",
                          "https://[::1/", "https://h%00/"})
    EXPECT_FALSE(commands::read_web_url(bad)) << bad;
}

TEST(WebUrlReader, QueryParametersAreFormDecoded) {
  const auto url = commands::read_web_url("https://h/?a=1&&b=x+y%2Bz&a=&c&%FF=%E2%82&d==e");
  ASSERT_TRUE(url);
  // Values are grouped under their name in order of appearance, so a holds 1 and then an empty
  // text. The plus sign becomes a space while %2B stays a plus. A pair splits at its first equals
  // sign, which leaves =e for d. Bytes that are not valid UTF-8 turn into the replacement
  // character: one for %FF and one for the cut-off sequence %E2%82.
  const commands::QueryParameters expected{
      {"a", {"1", ""}}, {"b", {"x y+z"}}, {"c", {""}}, {"\xEF\xBF\xBD", {"\xEF\xBF\xBD"}}, {"d", {"=e"}}};
  EXPECT_EQ(commands::query_parameters(*url), expected);
  EXPECT_EQ(commands::single_query_parameter(expected, "b").value(), "x y+z");
  // A single value means one that occurs once and is not empty: a occurs twice, c is empty and the
  // last is absent, and all three get the same form of error.
  for (const char* name : {"a", "c", "missing"})
    EXPECT_EQ(commands::single_query_parameter(expected, name).error(),
              "OAuth URL has an invalid " + std::string(name) + " parameter");
}

}  // namespace

}  // namespace commands_external_pages
