// The headless program's loopback front door: hosts, launch token, origins,
// the page with its injected scripts and policy, commands, events, schemes.
#include <gtest/gtest.h>

#include <sodium.h>

#include "app_context/asset_table.h"
#include "program.h"

namespace lumivora::testing {
namespace {

class FrontDoorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir();
    program_ = new Program(*home_, {});
  }
  static void TearDownTestSuite() {
    delete program_;
    delete home_;
  }
  static TempDir* home_;
  static Program* program_;
  const Program& p() const { return *program_; }
};
TempDir* FrontDoorTest::home_ = nullptr;
Program* FrontDoorTest::program_ = nullptr;

TEST_F(FrontDoorTest, PrintsThePageAddressWithItsTokenFirst) {
  EXPECT_TRUE(p().url().starts_with("http://lumivora-app.localhost:")) << p().url();
  EXPECT_EQ(p().token().size(), 32u);
  EXPECT_EQ(p().token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(p().stderr_text().find(p().token()), std::string::npos) << "the token is never logged";
}

TEST_F(FrontDoorTest, RefusesForeignHostsMissingTokensAndForeignOrigins) {
  const std::string t = p().token();
  const std::string wrong(32, '0');
  struct Case {
    const char* what;
    std::string method, target;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"foreign host", "GET", "/?t=" + t, {{"Host", "evil.example:" + std::to_string(p().port())}}, 421},
      {"loopback address as host", "GET", "/?t=" + t, {{"Host", "127.0.0.1:" + std::to_string(p().port())}}, 421},
      {"our host on another port", "GET", "/?t=" + t, {{"Host", "lumivora-app.localhost:1"}}, 421},
      {"unknown sub-host", "GET", "/?t=" + t, {{"Host", p().host("lumivora-other.localhost")}}, 421},
      {"no token", "GET", "/", {}, 403},
      {"wrong token in query", "GET", "/?t=" + wrong, {}, 403},
      {"wrong token in header", "GET", "/", {{"X-Lumivora-Token", wrong}}, 403},
      {"token prefix", "GET", "/?t=" + t.substr(0, 31), {}, 403},
      {"scheme without token", "GET", "/thumbnail/x", {{"Host", p().host("lumivora-photo.localhost")}}, 403},
      {"command without origin", "POST", "/ipc/photo_get", {{"X-Lumivora-Token", t}}, 403},
      {"command from another origin", "POST", "/ipc/photo_get",
       {{"X-Lumivora-Token", t}, {"Origin", "http://evil.example"}}, 403},
      {"command from a media host", "POST", "/ipc/photo_get",
       {{"X-Lumivora-Token", t}, {"Origin", "http://" + p().host("lumivora-photo.localhost")}}, 403},
      {"cross-site fetch", "POST", "/ipc/photo_get",
       {{"X-Lumivora-Token", t}, {"Origin", p().origin()}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"command without token", "POST", "/ipc/photo_get", {{"Origin", p().origin()}}, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(p().request(c.method, c.target, c.headers).status, c.status) << c.what;
}

TEST_F(FrontDoorTest, ServesTheEntryDocumentWithBridgeGuardAndCompletedPolicy) {
  const auto& table = app_context::embedded_assets();
  for (const std::string target : {"/?t=", "/index.html?t=", "/library?t=", "/no/such/file.js?t="}) {
    const auto page = p().request("GET", target + p().token(), {});
    ASSERT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.headers.at("content-type"), "text/html") << target;
    const std::string& policy = page.headers.at("content-security-policy");
    EXPECT_NE(policy.find("script-src 'self' "), std::string::npos);
    EXPECT_NE(policy.find("http://lumivora-photo.localhost:" + std::to_string(p().port())), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    for (const auto& script : table.injected_scripts) {
      EXPECT_NE(page.body.find("<script>" + std::string(script.source) + "</script>"), std::string::npos);
      // The policy admits exactly the bytes that were injected.
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.source.data()), script.source.size());
      char b64[64];
      sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
      EXPECT_NE(policy.find(std::string("'sha256-") + b64 + "'"), std::string::npos) << script.name;
    }
    // The injected scripts come before any script of the page itself.
    EXPECT_LT(page.body.find("<script>"), page.body.find("<script ") == std::string::npos
                                              ? std::string::npos
                                              : page.body.find("<script "));
  }
}

TEST_F(FrontDoorTest, ThePageCookieCarriesTheTokenForTheAppHostOnly) {
  const auto page = p().request("GET", "/?t=" + p().token(), {});
  const std::string cookie = page.headers.at("set-cookie");
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  const std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(p().request("GET", "/index.html", {{"Cookie", pair}}).status, 200);
  EXPECT_EQ(p().request("GET", "/x", {{"Cookie", pair}, {"Host", p().host("lumivora-photo.localhost")}}).status, 403);
}

TEST_F(FrontDoorTest, AnswersAnUnknownCommandWithItsNotFoundMessage) {
  for (const std::string name : {"x", "Photo_get", "photo_ge", "photo_get_"}) {
    const auto answer = p().invoke(name);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.headers.at("content-type"), "application/json");
    EXPECT_EQ(answer.body, "\"Command " + name + " not found\"");
  }
  EXPECT_EQ(p().invoke("photo_get%20").body, "\"Command photo_get  not found\"");
}

TEST_F(FrontDoorTest, EventsReachEverySubscribedPage) {
  EventStream first(p()), second(p());
  const auto emitted = p().request("POST", "/shell/event.emit?event=probe:ping",
                                   {{"X-Lumivora-Token", p().token()}, {"Origin", p().origin()}}, "{\"n\":1}");
  ASSERT_EQ(emitted.status, 200) << emitted.body;
  EXPECT_EQ(first.next("probe:ping"), "{\"n\":1}");
  EXPECT_EQ(second.next("probe:ping"), "{\"n\":1}");
}

TEST_F(FrontDoorTest, ShellOperationsFollowThePermissionTable) {
  const std::map<std::string, std::string> h{{"X-Lumivora-Token", p().token()}, {"Origin", p().origin()}};
  EXPECT_EQ(p().request("POST", "/shell/window.set_theme", h, "\"dark\"").status, 200);
  EXPECT_EQ(p().request("POST", "/shell/window.theme", h).body, "\"dark\"");
  const auto title = p().request("POST", "/shell/window.set_title", h, "\"x\"");
  EXPECT_EQ(title.status, 400);
  EXPECT_EQ(title.body, "\"Command window.set_title not allowed by ACL\"");
  EXPECT_EQ(p().request("POST", "/shell/dialog.open", h).body, "\"Command dialog.open not allowed by ACL\"");
  EXPECT_EQ(p().request("POST", "/shell/window.fly", h).body, "\"Command window.fly not found\"");
}

TEST_F(FrontDoorTest, SchemesAnswerOnTheirHostsWithOurOriginOnly) {
  const auto photo = p().request("GET", "/thumbnail/x?t=" + p().token(),
                                 {{"Host", p().host("lumivora-photo.localhost")}, {"Origin", p().origin()}});
  EXPECT_EQ(photo.status, 400);
  EXPECT_EQ(photo.body, "Invalid photo ID");
  EXPECT_EQ(photo.headers.at("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(photo.headers.at("access-control-allow-origin"), p().origin());
  const auto video = p().request("GET", "/library/x", {{"Host", p().host("lumivora-video.localhost")},
                                                       {"X-Lumivora-Token", p().token()},
                                                       {"Origin", "http://evil.example"}});
  EXPECT_EQ(video.status, 404);
  EXPECT_EQ(video.headers.at("access-control-allow-origin"), p().origin()) << "never the foreign origin";
  const auto preflight = p().request("OPTIONS", "/library/x", {{"Host", p().host("lumivora-video.localhost")},
                                                               {"Origin", p().origin()}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers.at("access-control-allow-origin"), p().origin());
}

TEST(SecondLaunch, HandsItsArgumentsToTheRunningInstanceAndEnds) {
  TempDir home;
  Program first(home, {});
  EventStream events(first);
  const std::string photo = home.file("pictures/Beach.JPG", "x");
  Program second(home, {{"--headless", "pictures/Beach.JPG", "--flag", "notes.txt"}, {}, home.path(), false});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(events.next("app:open-files"), "{\"paths\":[\"" + photo + "\"]}");
  first.terminate();
  EXPECT_EQ(first.wait(), 0) << "a clean shut-down: " << first.stderr_text();
}

TEST(StartUp, RefusesToStartWhenTheWindowCannotOpen) {
  TempDir home;
  Program program(home, {{}, {{"DISPLAY", ":987"}}, "", false});
  EXPECT_EQ(program.wait(), 101);
  EXPECT_NE(program.stderr_text().find("error while running Lumivora: "), std::string::npos);
}

}  // namespace
}  // namespace lumivora::testing
