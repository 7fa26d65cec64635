// URIs and file URLs read and written the way the system's handlers expect.
#include <gtest/gtest.h>

#include "platform/uri.h"

namespace uri_cases {

using namespace lumivora::platform;

TEST(ParseUri, SplitsAndNormalisesOrRefuses) {
  struct Case {
    std::string text;
    std::string written;  // empty: refused
  };
  // Scheme letters are lowered but the host keeps its case. Escapes of unreserved characters are
  // undone, %63 becoming c, while %2f stays escaped and only gains capitals, because a bare slash
  // could change the meaning. Raw spaces and non-ASCII bytes are escaped, and an empty port is
  // dropped with its colon.
  const Case cases[] = {
      {"File:///p/../q/./a.jpg", "file:///q/a.jpg"},
      {"APP.Lumivora.Desktop:/oauth/%63allback?x=%2f&y=a b", "app.lumivora.desktop:/oauth/callback?x=%2F&y=a%20b"},
      {"x:/\xc3\xa9#f%7e", "x:/%C3%A9#f~"},
      {"file://u:p@LocalHost:8/p", "file://u:p@LocalHost:8/p"},
      {"file://u@h:/p", "file://u@h/p"},
      {"file://[::1]/p", "file://[::1]/p"},
      {"file://ho%41st/p", "file://hoAst/p"},
      {"x:/a%", ""},
      {"x:/a%4g", ""},
      {"file://h:99x/p", ""},
      {"file://h:65536/p", ""},
      {"file://[::1/p", ""},
      {"file://%31.2.3.4/p", ""},  // an address may not be escaped
      {"file://h%00/p", ""},
      {"1x:/a", ""},
      {"/abs", ""},
  };
  for (const auto& c : cases) {
    const auto uri = parse_uri(c.text);
    EXPECT_EQ(uri ? uri->text() : "", c.written) << c.text;
  }
  const auto uri = parse_uri("file://u@h:8/a?q#f");
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->user, "u");
  // There is no colon in the user part, so the password is absent and not empty.
  EXPECT_FALSE(uri->password);
  EXPECT_EQ(uri->host, "h");
  EXPECT_EQ(uri->port, 8);
  EXPECT_EQ(uri->query, "q");
  EXPECT_EQ(uri->fragment, "f");
  // Without // there is no authority and so no host; with /// the authority is there but empty,
  // and so is the host.
  EXPECT_EQ(parse_uri("x:/a")->host, std::nullopt);
  EXPECT_EQ(parse_uri("x:///a")->host, "");
}

TEST(FileUrl, EscapesAllButTheSafeBytesAndReadsBack) {
  // Mixes bytes that must be escaped, including the semicolon and both bytes of the accented
  // letter, with punctuation that must stay as it is.
  const std::string path = "/p/a b%#?;\xc3\xa9!$&'()*+,-.:=@_~x";
  const auto url = file_url_from_path(path);
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "file:///p/a%20b%25%23%3F%3B%C3%A9!$&'()*+,-.:=@_~x");
  EXPECT_EQ(path_from_file_url(*url), path);
  EXPECT_FALSE(file_url_from_path("rel/a.jpg"));
}

TEST(FileUrl, ReadsOnlyWellFormedLocalUrls) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
  };
  // An escaped slash is refused because decoding it would add a path separator, and %00 because it
  // would put a NUL in the path. An escape in the host is refused even where it spells localhost,
  // and a fragment or a path without a leading slash is refused too.
  const Case cases[] = {
      {"file:///p/a.jpg", "/p/a.jpg"},        {"FILE:/p/a.jpg", "/p/a.jpg"},     {"file://localhost/p/a%20b", "/p/a b"},
      {"file://server.example/p", "/p"},  // the caller decides about the host
      {"file://local%68ost/p", std::nullopt}, {"file://1host/p", std::nullopt},  {"file://localhost", std::nullopt},
      {"file:///p/a%2Fb", std::nullopt},      {"file:///p/a%00b", std::nullopt}, {"file:///p/a%zz", std::nullopt},
      {"file:///p/a#f", std::nullopt},        {"file:p.jpg", std::nullopt},      {"http:///p", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_file_url(c.url), c.path) << c.url;
}

TEST(Utf8, RefusesMalformedSequences) {
  EXPECT_TRUE(is_nul_free_utf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  // In order: cut short, overlong in two and three bytes, a surrogate, above U+10FFFF, a byte
  // UTF-8 never uses, and a continuation byte with no lead.
  for (std::string_view bad : {"\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\x80"})
    EXPECT_FALSE(is_nul_free_utf8(bad)) << bad;
  // NUL is valid UTF-8 but is refused here; the explicit length keeps it in the view.
  EXPECT_FALSE(is_nul_free_utf8(std::string_view("a\0b", 3)));
}

}  // namespace uri_cases
