// The authorization checks of a presigned upload, as tables of cases.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "upload/upload_checks.h"
#include "upload_material.h"

namespace upload_checks_cases {

using namespace lumivora;
using upload::HeaderMap;

namespace {

constexpr const char* kAllow = "objects.lumivora-storage.net/uploads";
// SHA-256 of "photo".
const std::string kDigest = "55c64d0fcd6f9d5f7c828093857e3fdfda68478bb4e9bd24d481ef391c7804e8";

using lumivora_test::base64_of_hex;

std::string error_of(const upload::Check& check) { return check ? "" : check.error().message(); }

TEST(UploadAuthorization, UrlAllowList) {
  struct Case {
    const char* url;
    const char* allowlist;
    const char* error;  // "" when allowed
  };
  const Case cases[] = {
      {"https://objects.lumivora-storage.net/uploads/a.jpg?X=1", kAllow, ""},
      {"HTTPS://Objects.Lumivora-Storage.NET/uploads/a.jpg", kAllow, ""},
      {"https://objects.lumivora-storage.net:8443/uploads/a/b", kAllow, ""},  // port not looked at
      {"http://objects.lumivora-storage.net/uploads/a.jpg", kAllow, "Upload URL must use HTTPS"},
      {"not a url", kAllow, "Invalid upload URL"},
      {"https://objects.lumivora-storage.net/Uploads/a.jpg", kAllow,
       "Upload URL is not in Lumivora's build-time allowlist"},
      {"https://objects.lumivora-storage.net/x/uploads/a.jpg", kAllow,
       "Upload URL is not in Lumivora's build-time allowlist"},
      // Dot segments, which readers resolve each their own way, are refused.
      {"https://objects.lumivora-storage.net/uploads/../other/a.jpg", kAllow, "Invalid upload URL"},
      {"https://evil.example/uploads/a.jpg", kAllow, "Upload URL is not in Lumivora's build-time allowlist"},
      // Entries: blanks and trailing slashes trimmed, schemes and two segments ignored.
      {"https://objects.lumivora-storage.net/uploads/a", "  objects.lumivora-storage.net/uploads// ", ""},
      {"https://objects.lumivora-storage.net/uploads/a", "https://objects.lumivora-storage.net/uploads",
       "Upload URL is not in Lumivora's build-time allowlist"},
      {"https://objects.lumivora-storage.net/uploads/a/b", "objects.lumivora-storage.net/uploads/a",
       "Upload URL is not in Lumivora's build-time allowlist"},
      {"https://objects.lumivora-storage.net/uploads/a", ",,bogus,objects.lumivora-storage.net/uploads", ""},
      // Host-alone entries: a bucket's own host matches any path; generic endpoints never.
      {"https://uploads.objects.lumivora-storage.net/any/path", "uploads.objects.lumivora-storage.net", ""},
      {"https://objects.lumivora-storage.net/uploads/a", "objects.lumivora-storage.net",
       "Upload URL is not in Lumivora's build-time allowlist"},
      {"https://objects-eu-1.lumivora-storage.net/u", "objects-eu-1.lumivora-storage.net",
       "Upload URL is not in Lumivora's build-time allowlist"},
      {"https://objects.eu-1.lumivora-storage.net/u", "objects.eu-1.lumivora-storage.net",
       "Upload URL is not in Lumivora's build-time allowlist"},
      {"https://objects.dualstack.eu-1.lumivora-storage.net/u", "objects.dualstack.eu-1.lumivora-storage.net",
       "Upload URL is not in Lumivora's build-time allowlist"},
      {"https://objects-.lumivora-storage.net/u", "objects-.lumivora-storage.net", ""},
      {"https://127.0.0.1:4443/bucket/k", "127.0.0.1/bucket", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(upload::check_upload_url_allowlist(c.url, c.allowlist)), c.error)
        << c.url << " | " << c.allowlist;
}

// Addresses that two readers could take to different hosts or paths: every
// one is refused, even where a lenient reading would pass the allow-list.
TEST(UploadAuthorization, AmbiguousAddressesAreRefused) {
  constexpr const char* kLocal = "127.0.0.1/uploads";
  const char* refused[] = {
      "https://127.0.0.1\\uploads\\@localhost:4443/x.jpg",
      "https://127.0.0.1/uploads\\x.jpg",
      "https://user@127.0.0.1/uploads/x.jpg",
      "https://user:secret@127.0.0.1/uploads/x.jpg",
      "https://127.0.0.1%2Fuploads@localhost/x.jpg",
      "https://127.0.0.1%2fuploads/x.jpg",
      "https://127.0.0.1%00.evil/uploads/x.jpg",
      "https://127.0.0.1\tevil/uploads/x.jpg",
      "https://127.0.0.1/uploads/x.jpg\r\nHost: evil",
      "https://127.0.0.1 /uploads/x.jpg",
      "https:/127.0.0.1/uploads/x.jpg",
      "https:///127.0.0.1/uploads/x.jpg",
      "https://127.0.0.1./uploads/x.jpg",
      "https://127.0.0..1/uploads/x.jpg",
      "https://127.0.0.1:/uploads/x.jpg",
      "https://127.0.0.1:0/uploads/x.jpg",
      "https://127.0.0.1:65536/uploads/x.jpg",
      "https://127.0.0.1:+443/uploads/x.jpg",
      "https://127.0.0.1/uploads/x.jpg#@evil",
      "https://127.0.0.1/./uploads/x.jpg",
      "https://127.0.0.1/uploads/%2e%2E/other/x.jpg",
      "https://127.0.0.1/uploads%2F..%2Fother/x.jpg",
      "https://127.0.0.1/uploads/a%5cb.jpg",
      "https://127.0.0.1/uploads/x.jpg?a=\\",
      "https://xn--exmple.com\xc3\xa4/uploads/x.jpg",
      "https://[::1/uploads/x.jpg",
  };
  for (const char* url : refused)
    EXPECT_EQ(error_of(upload::check_upload_url_allowlist(url, kLocal)), "Invalid upload URL") << url;

  // What passes is the parts the request is made of.
  auto address = upload::read_allowed_upload_address("https://LOCALHOST:8443/uploads/a%2Bb.jpg?X-Amz-Signature=%3B",
                                                     "localhost/uploads");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(address->host, "localhost");
  EXPECT_EQ(address->port, 8443);
  EXPECT_EQ(address->path, "/uploads/a%2Bb.jpg");
  EXPECT_EQ(address->query, "X-Amz-Signature=%3B");
  address = upload::read_allowed_upload_address("https://[::1]/uploads", "[::1]/uploads");
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(address->port, 443);
  EXPECT_EQ(address->path, "/uploads");
  EXPECT_EQ(address->query, std::nullopt);
}

TEST(UploadAuthorization, ChecksumHeaderAndSignedHeaders) {
  const std::string good = base64_of_hex(kDigest);
  const std::string url =
      "https://objects.lumivora-storage.net/uploads/a.jpg?X-Amz-SignedHeaders=host%3Bx-amz-checksum-sha256";
  struct Case {
    std::string url;
    HeaderMap headers;
    std::string digest;
    const char* error;
  };
  const Case cases[] = {
      {url, {{"x-amz-checksum-sha256", good}}, kDigest, ""},
      {url, {{"X-Amz-Checksum-SHA256", "  " + good + " "}}, kDigest, ""},
      {url,
       {{"x-amz-checksum-sha256", good}},
       std::string(64, 'f'),
       "The upload authorization does not match the prepared photo"},
      {url, {}, kDigest, "The upload authorization must contain exactly one signed photo checksum"},
      {url,
       {{"x-amz-checksum-sha256", good}, {"X-AMZ-CHECKSUM-SHA256", good}},
       kDigest,
       "The upload authorization must contain exactly one signed photo checksum"},
      {url,
       {{"x-amz-checksum-sha256", "not base64!"}},
       kDigest,
       "The upload authorization contains an invalid photo checksum"},
      {url,
       {{"x-amz-checksum-sha256", good.substr(0, good.size() - 1)}},
       kDigest,
       "The upload authorization contains an invalid photo checksum"},
      // Stray bits after the last byte make the text non-canonical.
      {url,
       {{"x-amz-checksum-sha256", "VcZND81vnV98goCThX4/39poR4u06b0k1IHvORx4BOh="}},
       kDigest,
       "The upload authorization contains an invalid photo checksum"},
      // 31 and 33 bytes decode but do not match.
      {url,
       {{"x-amz-checksum-sha256", base64_of_hex(kDigest.substr(0, 62))}},
       kDigest,
       "The upload authorization does not match the prepared photo"},
      {url,
       {{"x-amz-checksum-sha256", base64_of_hex(kDigest + "00")}},
       kDigest,
       "The upload authorization does not match the prepared photo"},
      // Upper-case digits of the prepared digest are the same bytes.
      {url, {{"x-amz-checksum-sha256", good}}, "55C64D0FCD6F9D5F7C828093857E3FDFDA68478BB4E9BD24D481EF391C7804E8", ""},
      {"https://objects.lumivora-storage.net/uploads/a.jpg?X-Amz-SignedHeaders=host",
       {{"x-amz-checksum-sha256", good}},
       kDigest,
       "The upload authorization does not sign the photo checksum"},
      {"https://objects.lumivora-storage.net/uploads/a.jpg?X-Amz-SignedHeaders=host%3B%20x-amz-checksum-sha256",
       {{"x-amz-checksum-sha256", good}},
       kDigest,
       "The upload authorization does not sign the photo checksum"},
      {"https://objects.lumivora-storage.net/uploads/a.jpg?x-amz-signedheaders=X-AMZ-CHECKSUM-SHA256",
       {{"x-amz-checksum-sha256", good}},
       kDigest,
       ""},
      {url + "&X-Amz-SignedHeaders=x-amz-checksum-sha256",
       {{"x-amz-checksum-sha256", good}},
       kDigest,
       "The upload authorization does not sign the photo checksum"},
      {"https://objects.lumivora-storage.net/uploads/a.jpg",
       {{"x-amz-checksum-sha256", good}},
       kDigest,
       "The upload authorization does not sign the photo checksum"},
      // Only the first failure is told: the allow-list before the missing header.
      {"https://evil.example/uploads/a.jpg", {}, kDigest, "Upload URL is not in Lumivora's build-time allowlist"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(upload::validate_upload_authorization(c.url, c.headers, c.digest, kAllow)), c.error) << c.url;
}

TEST(UploadAuthorization, SizeLimits) {
  EXPECT_EQ(error_of(upload::check_quick_share_size(0)), "Dovod Ezera cannot upload an empty photo");
  EXPECT_EQ(error_of(upload::check_quick_share_size(1)), "");
  EXPECT_EQ(error_of(upload::check_quick_share_size(524288000)), "");
  EXPECT_EQ(error_of(upload::check_quick_share_size(524288001)), "Dovod Ezera supports photos up to 500 MiB");
}

TEST(UploadAuthorization, ShareLinksLeadOnlyToTheServicesOwnHost) {
  const std::string refused = "Share URL is not a Lumivora share link";
  const std::pair<const char*, std::string> cases[] = {
      {"https://lumivora.app/s/abc123", ""},
      {"HTTPS://Lumivora.App/s/abc123", ""},
      {"https://lumivora.app./s/abc123", ""},
      {"https://lumivora.app", ""},
      {"https://evil.example/s/abc123", refused},
      {"https://lumivora.app.evil.example/s/1", refused},
      {"https://evil.example/lumivora.app/s/1", refused},
      {"https://lumivora.app@evil.example/s/1", refused},
      {"https://user@lumivora.app/s/1", refused},
      {"https://lumivora.app:8443/s/1", refused},
      {"https://api.lumivora.app/s/1", refused},
      {"https:\\\\evil.example\\s", refused},
      // Left to the catalog, which says what is wrong with them.
      {"http://evil.example/s/1", ""},
      {"not a url", ""},
  };
  for (const auto& [url, message] : cases) EXPECT_EQ(error_of(upload::check_share_link_host(url)), message) << url;
}

TEST(UploadAuthorization, OnlyAllowedHeadersAreSent) {
  const HeaderMap headers = {{"Host", "bad\x01value"},      {"Content-Length", "9"},
                             {"content-type", "text/html"}, {"X-Amz-Checksum-Sha256", "abc"},
                             {"x-amz-meta-title", "Beach"}, {"Cache-Control", "no-cache"}};
  auto list = upload::build_upload_headers(headers, "image/jpeg");
  ASSERT_TRUE(list) << list.error();
  const upload::HeaderList expected = {{"content-type", "image/jpeg"},
                                       {"cache-control", "no-cache"},
                                       {"x-amz-checksum-sha256", "abc"},
                                       {"x-amz-meta-title", "Beach"}};
  EXPECT_EQ(*list, expected);

  struct Case {
    HeaderMap headers;
    const char* content_type;
    std::string error;
  };
  HeaderMap too_many;
  for (int i = 0; i <= 32; ++i) too_many["x-amz-meta-" + std::to_string(i)] = "v";
  const Case refused[] = {
      {{}, "image/jpeg\r\nX: y", "Prepared upload content type is invalid"},
      {{{"bad name", "v"}}, "image/jpeg", "Invalid upload header: bad name"},
      {{{"", "v"}}, "image/jpeg", "Invalid upload header: "},
      {{{"x-amz-meta-a", "line\nbreak"}}, "image/jpeg", "Invalid value for x-amz-meta-a"},
      {{{"Transfer-Encoding", "chunked"}}, "image/jpeg", "Upload header is not allowed: Transfer-Encoding"},
      {{{"Expect", "100-continue"}}, "image/jpeg", "Upload header is not allowed: Expect"},
      {{{"Connection", "close"}}, "image/jpeg", "Upload header is not allowed: Connection"},
      {{{"Cookie", "a=b"}}, "image/jpeg", "Upload header is not allowed: Cookie"},
      {{{"x-amz-meta-a", std::string(4097, 'v')}}, "image/jpeg", "Upload header is too long: x-amz-meta-a"},
      {too_many, "image/jpeg", "The upload authorization has too many headers"},
  };
  for (const auto& c : refused) {
    auto built = upload::build_upload_headers(c.headers, c.content_type);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
  }
  // Bytes above 0x7F and tabs are field-value bytes.
  EXPECT_TRUE(upload::build_upload_headers({{"x-amz-meta-t", "caf\xc3\xa9\tok"}}, "image/jpeg"));
}

}  // namespace

}  // namespace upload_checks_cases
