// The headless program's loopback front door: hosts, launch token, origins,
// the page with its injected scripts and policy, commands, events, schemes.
#include <gtest/gtest.h>

#include <sodium.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app_context/asset_table.h"
#include "program.h"

namespace lumivora::testing::front_door {
namespace {

// Most cases here share one headless program, started once for the suite: each sends it requests
// over loopback and checks the status, headers and body that come back. What a case changes, such
// as the window theme, stays changed for the cases after it, so a case that must prove nothing
// changed compares with a reading it took itself. The SecondLaunch and StartUp cases stand outside
// the fixture and start programs of their own, because they end them or read their exit codes.
class FrontDoorTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the suite's first case. The folder has to exist first, as
  // the program is started on it.
  static void SetUpTestSuite() {
    home_ = new TempDir();
    program_ = new Program(*home_, {});
  }
  // Reverse order of the set-up: the program goes before the folder it was started on.
  static void TearDownTestSuite() {
    delete program_;
    delete home_;
  }
  // Static, because GoogleTest builds a new fixture object for each case while the program has to
  // outlast them all.
  static TempDir* home_;
  static Program* program_;
  const Program& p() const { return *program_; }
};
TempDir* FrontDoorTest::home_ = nullptr;
Program* FrontDoorTest::program_ = nullptr;

TEST_F(FrontDoorTest, PrintsThePageAddressWithItsTokenFirst) {
  EXPECT_TRUE(p().url().starts_with("http://lumivora-app.localhost:")) << p().url();
  EXPECT_EQ(p().token().size(), 32u);
  // Together with the size check this pins the form: 32 lowercase hex digits, which spell 16
  // bytes.
  EXPECT_EQ(p().token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(p().stderr_text().find(p().token()), std::string::npos) << "the token is never logged";
}

TEST_F(FrontDoorTest, RefusesForeignHostsMissingTokensAndForeignOrigins) {
  const std::string t = p().token();
  // As long as a real token and from the same alphabet, so its value is the one thing that can be
  // refused. The "token prefix" row is the reverse: right characters, but 31 of the 32.
  const std::string wrong(32, '0');
  struct Case {
    const char* what;
    std::string method, target;
    std::map<std::string, std::string> headers;
    int status;
  };
  // The four host rows carry the valid token, so their 421 can come from the host alone. Likewise
  // the command rows with a bad or missing origin carry the token, and the row without a token has
  // the right origin: each 403 has a single cause.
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
      {"command from another origin",
       "POST",
       "/ipc/photo_get",
       {{"X-Lumivora-Token", t}, {"Origin", "http://evil.example"}},
       403},
      {"command from a media host",
       "POST",
       "/ipc/photo_get",
       {{"X-Lumivora-Token", t}, {"Origin", "http://" + p().host("lumivora-photo.localhost")}},
       403},
      {"cross-site fetch",
       "POST",
       "/ipc/photo_get",
       {{"X-Lumivora-Token", t}, {"Origin", p().origin()}, {"Sec-Fetch-Site", "cross-site"}},
       403},
      {"command without token", "POST", "/ipc/photo_get", {{"Origin", p().origin()}}, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(p().request(c.method, c.target, c.headers).status, c.status) << c.what;
}

TEST_F(FrontDoorTest, ServesTheEntryDocumentWithBridgeGuardAndCompletedPolicy) {
  const auto& table = app_context::embedded_assets();
  // The last two targets name no embedded file, yet they get the entry document with 200 and not a
  // 404, even where the path ends in .js. Each target ends in "?t=" so that the token can be
  // appended.
  for (const std::string target : {"/?t=", "/index.html?t=", "/library?t=", "/no/such/file.js?t="}) {
    const auto page = p().request("GET", target + p().token(), {});
    ASSERT_EQ(page.status, 200) << target;
    EXPECT_EQ(page.headers.at("content-type"), "text/html") << target;
    const std::string& policy = page.headers.at("content-security-policy");
    // The space after 'self' matters: it shows that more sources follow, which are the script
    // hashes checked below.
    EXPECT_NE(policy.find("script-src 'self' "), std::string::npos);
    // The media host has to appear with this run's port. A policy left without it would make the
    // page's own pictures count as foreign.
    EXPECT_NE(policy.find("http://lumivora-photo.localhost:" + std::to_string(p().port())), std::string::npos);
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos);
    for (const auto& script : table.injected_scripts) {
      EXPECT_NE(page.body.find("<script>" + std::string(script.source) + "</script>"), std::string::npos);
      // The policy admits exactly the bytes that were injected.
      unsigned char digest[crypto_hash_sha256_BYTES];
      // The hash covers the text between the script tags and not the tags, which is how a browser
      // computes it. One byte of difference, even white space, and the browser would refuse to run
      // the script.
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.source.data()), script.source.size());
      char b64[64];
      // A 32-byte digest becomes 44 base64 characters and a terminating zero, so 64 bytes are
      // enough.
      sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
      EXPECT_NE(policy.find(std::string("'sha256-") + b64 + "'"), std::string::npos) << script.name;
    }
    // The injected scripts come before any script of the page itself.
    EXPECT_LT(page.body.find("<script>"),
              page.body.find("<script ") == std::string::npos ? std::string::npos : page.body.find("<script "));
  }
}

TEST_F(FrontDoorTest, OnlyTheFrontEndsStaticFilesAreServedWithoutTheToken) {
  const auto page = p().request("GET", "/?t=" + p().token(), {});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.count("set-cookie"), 0u) << "no cookie carries the token";

  std::string script, icon;
  // Takes the first script in the table and the first SVG whose path occurs in the page. The
  // script's type is matched by its beginning, so a charset parameter after it does no harm.
  for (const auto& entry : app_context::embedded_assets().entries) {
    if (entry.content_type.starts_with("text/javascript") && script.empty()) script = entry.path;
    // Other drawings are embedded too; the icon is the one the page names.
    if (entry.content_type == "image/svg+xml" && icon.empty() && page.body.find(entry.path) != std::string::npos)
      icon = entry.path;
  }
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(icon.empty()) << "the page names its icon";
  for (const std::string& file : {script, icon}) {
    const auto served = p().request("GET", file, {});
    EXPECT_EQ(served.status, 200) << file;
    EXPECT_EQ(served.headers.count("set-cookie"), 0u);
    EXPECT_EQ(p().request("GET", file, {{"Host", p().host("lumivora-photo.localhost")}}).status, 403)
        << "only the app host serves them";
    // The origin is right and the token is missing: the exemption for static files does not extend
    // to POST.
    EXPECT_EQ(p().request("POST", file, {{"Origin", p().origin()}}).status, 403);
  }
  // The document and everything that is not one of those files keep needing it.
  for (const std::string target : {"/", "/index.html", "/library", "/no/such/file.js", "/events", "/ipc/settings_get"})
    EXPECT_EQ(p().request("GET", target, {{"Cookie", "lumivora_token=" + p().token()}}).status, 403) << target;
}

TEST_F(FrontDoorTest, MalformedCommandArgumentsAreRefusedBeforeAnyCommandRuns) {
  const std::string before = p().invoke("settings_get").body;
  // Several bodies wrap a good patch in one defect. The truncated object, for example, lacks just
  // its last brace, and a parser that repaired it or stopped at the first complete value would
  // apply "dark". 1e400 is valid JSON grammar but lies beyond a double's largest value, about
  // 1.8e308.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"a lone brace", "{"},
      {"deep nesting", std::string(100000, '[')},
      {"invalid UTF-8", "{\"patch\":{\"theme\":\"\xff\xfe\"}}"},
      {"a number out of range", "{\"patch\":{\"cacheLimitBytes\":1e400}}"},
      {"a truncated object", "{\"patch\":{\"theme\":\"dark\"}"},
      {"trailing bytes", "{\"patch\":{\"theme\":\"dark\"}}x"},
      {"an array", "[{\"patch\":{\"theme\":\"dark\"}}]"},
      {"a string", "\"dark\""},
      {"nothing", ""},
  };
  for (const std::string command : {"settings_update", "cache_clear", "library_remove_root", "app_set_fullscreen"}) {
    for (const auto& [what, body] : bodies) {
      const auto answer = p().invoke(command, body);
      EXPECT_EQ(answer.status, 400) << command << ": " << what;
      // The message begins with a quotation mark because a refused command answers with a JSON
      // string.
      EXPECT_TRUE(answer.body.starts_with("\"The command's arguments "))
          << command << ": " << what << ": " << answer.body;
    }
  }
  EXPECT_EQ(p().invoke("settings_get").body, before) << "no settings changed";
  // The settings would not show a change made by app_set_fullscreen, so the window is asked for
  // its state as well.
  EXPECT_EQ(
      p().request("POST", "/shell/window.is_fullscreen", {{"X-Lumivora-Token", p().token()}, {"Origin", p().origin()}})
          .body,
      "false");
  // Raw bytes are the commands' own to read.
  EXPECT_EQ(p().invoke_bytes("app_take_pending_open_files", "{").body, "[]");
  const auto emitted = p().request("POST", "/shell/event.emit?event=probe:x",
                                   {{"X-Lumivora-Token", p().token()}, {"Origin", p().origin()}}, "{");
  EXPECT_EQ(emitted.status, 400) << "no page receives an event that is not JSON";
}

TEST_F(FrontDoorTest, RequestsOutsideTheProtocolsRulesGetTheirOwnAnswers) {
  const std::string host = "Host: " + p().host() + "\r\n";
  const std::string t = "?t=" + p().token();
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // The long rows show that the answer depends on the part that is too long: 40,000 characters
  // give 414 in the request line and 431 in a header. Where a row can carry the token it carries
  // the valid one, so the refusal comes from the request's form.
  const std::vector<Case> cases = {
      {"a second Host", "GET /" + t + " HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"no Host", "GET /" + t + " HTTP/1.1\r\n\r\n", 400},
      {"an absolute-form target", "GET http://" + p().host() + "/" + t + " HTTP/1.1\r\n" + host + "\r\n", 400},
      {"an asterisk target", "OPTIONS * HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a long request line", "GET /" + std::string(9000, 'a') + t + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"a request line longer than the head", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"long headers", "GET /" + t + " HTTP/1.1\r\n" + host + "X-Long: " + std::string(40000, 'a') + "\r\n\r\n", 431},
      {"not HTTP", "HELLO\r\n\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(p().raw(c.request).status, c.status) << c.what;

  const auto name = p().invoke("%ff%fe");
  // The name decodes to the bytes FF and FE, neither of which can occur in UTF-8. Each is replaced
  // by U+FFFD, written EF BF BD, so two bad bytes become six good ones.
  EXPECT_EQ(name.body, "\"Command \xef\xbf\xbd\xef\xbf\xbd not found\"") << "messages are valid UTF-8";
  EXPECT_EQ(p().request("GET", "/" + t, {}).status, 200) << "the program still answers";
}

TEST_F(FrontDoorTest, BodiesAreRefusedByTheirHeadBeforeTheyAreRead) {
  // The token is kept apart from this head so that the same request can be sent with and without
  // it. The first gives 403 and the second 413, so the token is checked before the length.
  const std::string head = "POST /ipc/video_export_append HTTP/1.1\r\nHost: " + p().host() +
                           "\r\nOrigin: " + p().origin() + "\r\nContent-Type: application/octet-stream\r\n";
  const std::string token = "X-Lumivora-Token: " + p().token() + "\r\n";
  // Only the head is sent: each answer comes before any body byte.
  EXPECT_EQ(p().raw(head + "Content-Length: 2147483648\r\n\r\n").status, 403) << "no token, no body";
  // 2147483648 is 2 to the 31st, one more than a signed 32-bit integer holds: a length read into
  // one would not compare as large.
  EXPECT_EQ(p().raw(head + token + "Content-Length: 2147483648\r\n\r\n").status, 413);
  const std::string json_head = "POST /ipc/settings_update HTTP/1.1\r\nHost: " + p().host() +
                                "\r\nOrigin: " + p().origin() + "\r\nContent-Type: application/json\r\n" + token;
  // 65 MiB, which is 1 MiB over the bound for JSON bodies.
  EXPECT_EQ(p().raw(json_head + "Content-Length: " + std::to_string(65u << 20) + "\r\n\r\n").status, 413);
  // Ten bytes are far below any size bound, but this is a GET: a body declared on it is refused
  // whatever its size.
  EXPECT_EQ(
      p().raw("GET /?t=" + p().token() + " HTTP/1.1\r\nHost: " + p().host() + "\r\nContent-Length: 10\r\n\r\n").status,
      413);

  // Endless bodies, four at once, end at the limit.
  std::vector<std::thread> senders;
  // Each thread writes its own element and the vector is read after the joins, so no lock is
  // needed. A sender that fails to connect or gets no answer leaves its 0, which fails the check
  // below.
  std::vector<int> statuses(4, 0);
  // The index is captured by value, since the loop goes on changing i while the threads run.
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&, i] {
      const int fd = connect_to(p().port());
      if (fd < 0) return;
      // A chunked body declares no total length, so the head gives nothing to refuse and the
      // program has to count what arrives.
      const std::string start = json_head + "Transfer-Encoding: chunked\r\n\r\n";
      ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
      // 64 KiB chunks without end, sent as the program takes them, until it
      // answers. A busy machine may pause the reader for seconds; the
      // program's own stall limit ends a reader that stopped for good.
      const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      // at is the place inside the current chunk, sent the total so far. The total stops the loop
      // at 512 MiB, well above the limit, should the program never refuse.
      std::size_t at = 0, sent = 0;
      while (sent < (512u << 20)) {
        pollfd w{fd, POLLIN | POLLOUT, 0};
        if (::poll(&w, 1, 120'000) <= 0) break;
        // Looked at before sending, because the socket can be readable and writable at once.
        // Readable means an answer or a closed connection, and either ends the body.
        if (w.revents & (POLLIN | POLLHUP | POLLERR)) break;
        // A writable socket may have room for just part of the chunk, so the call must not block
        // for the rest. Without MSG_NOSIGNAL, a connection closed by the program would kill the
        // test process with SIGPIPE.
        const ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        // Keeps the chunk framing whole across partial sends. A chunk is 7 + 65536 + 2 = 65545
        // bytes: after 40000 are sent at is 40000, the next call offers the other 25545, and once
        // they are gone at wraps to 0 and a new chunk starts.
        at = (at + static_cast<std::size_t>(n)) % chunk.size();
        sent += static_cast<std::size_t>(n);
      }
      char buf[512];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // "HTTP/1.1 " is nine characters, so the status is at bytes 9 to 11 and at least 12 bytes
      // must have come.
      if (n >= 12) statuses[i] = std::stoi(std::string(buf + 9, 3));
      ::close(fd);
    });
  for (auto& s : senders) s.join();
  for (int status : statuses) EXPECT_EQ(status, 413);
  EXPECT_EQ(p().invoke("settings_get").status, 200);
}

TEST_F(FrontDoorTest, HeadAnswersTheLengthAGetWould) {
  const auto get = p().request("GET", "/?t=" + p().token(), {});
  const auto head = p().request("HEAD", "/?t=" + p().token(), {});
  EXPECT_EQ(head.status, 200);
  // Two separate requests are compared, so this also relies on the page having the same length
  // each time it is built.
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST_F(FrontDoorTest, AnEventStreamEndsWithItsClient) {
  // Counted by the streams' own connections: other descriptors of the shared
  // program (an earlier test's keep-alive connection closing) come and go meanwhile.
  std::vector<unsigned short> ports;
  {
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 5; ++i) {
      streams.push_back(std::make_unique<EventStream>(p()));
      // The client's port identifies the connection from the program's side as well, and it is
      // kept outside the block because it is looked up after the streams are gone.
      ports.push_back(streams.back()->local_port());
    }
    EXPECT_EQ(sockets_serving(p().pid(), ports), 5u);
  }
  // Noticed when the client goes, not at the next keep-alive 15 s later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The 10 s limit has to stay below the 15 s keep-alive: a longer wait would also pass if the
  // program noticed the closed client just by failing to write to it.
  while (sockets_serving(p().pid(), ports) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sockets_serving(p().pid(), ports), 0u);
}

TEST_F(FrontDoorTest, AnswersAnUnknownCommandWithItsNotFoundMessage) {
  // Near misses of photo_get: another case, one letter short, one character too many. They would
  // run if names were matched loosely or by prefix.
  for (const std::string name : {"x", "Photo_get", "photo_ge", "photo_get_"}) {
    const auto answer = p().invoke(name);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.headers.at("content-type"), "application/json");
    EXPECT_EQ(answer.body, "\"Command " + name + " not found\"");
  }
  // %20 is decoded to a space and not trimmed, hence the two spaces in the message.
  EXPECT_EQ(p().invoke("photo_get%20").body, "\"Command photo_get  not found\"");
}

// A refusal names its failure's kind in a header, the body being the message alone;
// a failure of no particular kind names none.
TEST_F(FrontDoorTest, ARefusalNamesItsFailuresKindInAHeader) {
  struct Case {
    const char* what;
    std::string command, args, body, kind;
  };
  // The first id is a well-formed UUID that no session of this program has, and it counts as
  // expired. The second fails on its form before any session is looked up, so it has no kind.
  const std::vector<Case> cases = {
      {"an expired edit session", "photo_edit_cancel", R"({"sessionId":"0b7c61a2-5d0e-4f3a-9c1e-2a8b4c6d8e0f"})",
       "\"The edit session has expired\"", "session-expired"},
      {"a malformed session id", "photo_edit_cancel", R"({"sessionId":"x"})", "\"Edit session ID must be a UUID\"", ""},
      {"an unknown command", "photo_gone", "{}", "\"Command photo_gone not found\"", ""},
  };
  for (const auto& c : cases) {
    const auto answer = p().invoke(c.command, c.args);
    EXPECT_EQ(answer.status, 400) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
    const auto kind = answer.headers.find("lumivora-failure-kind");
    // A missing header is read as an empty kind, which is what the rows with "" expect.
    EXPECT_EQ(kind == answer.headers.end() ? "" : kind->second, c.kind) << c.what;
  }
}

TEST_F(FrontDoorTest, EventsReachEverySubscribedPage) {
  // Both streams are opened before the event is emitted, since the case is about pages already
  // subscribed.
  EventStream first(p()), second(p());
  const auto emitted = p().request("POST", "/shell/event.emit?event=probe:ping",
                                   {{"X-Lumivora-Token", p().token()}, {"Origin", p().origin()}}, "{\"n\":1}");
  ASSERT_EQ(emitted.status, 200) << emitted.body;
  EXPECT_EQ(first.next("probe:ping"), "{\"n\":1}");
  EXPECT_EQ(second.next("probe:ping"), "{\"n\":1}");
}

TEST_F(FrontDoorTest, ShellOperationsFollowThePermissionTable) {
  const std::map<std::string, std::string> h{{"X-Lumivora-Token", p().token()}, {"Origin", p().origin()}};
  // Set first and read back next, so the second answer proves that the first call took effect.
  EXPECT_EQ(p().request("POST", "/shell/window.set_theme", h, "\"dark\"").status, 200);
  EXPECT_EQ(p().request("POST", "/shell/window.theme", h).body, "\"dark\"");
  const auto title = p().request("POST", "/shell/window.set_title", h, "\"x\"");
  EXPECT_EQ(title.status, 400);
  EXPECT_EQ(title.body, "\"Command window.set_title not allowed by ACL\"");
  EXPECT_EQ(p().request("POST", "/shell/dialog.open", h).body, "\"Command dialog.open not allowed by ACL\"");
  // Unlike the two operations above, which exist but are not permitted, this name is unknown, and
  // the message tells the two apart.
  EXPECT_EQ(p().request("POST", "/shell/window.fly", h).body, "\"Command window.fly not found\"");
}

TEST_F(FrontDoorTest, SchemesAnswerOnTheirHostsWithOurOriginOnly) {
  // The token travels in the query here and in a header in the video request below: the media
  // hosts take both forms.
  const auto photo = p().request("GET", "/thumbnail/x?t=" + p().token(),
                                 {{"Host", p().host("lumivora-photo.localhost")}, {"Origin", p().origin()}});
  EXPECT_EQ(photo.status, 400);
  EXPECT_EQ(photo.body, "Invalid photo ID");
  EXPECT_EQ(photo.headers.at("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(photo.headers.at("access-control-allow-origin"), p().origin());
  // A foreign origin does not get this request refused, as it would a command. The answer names
  // the app's origin instead, so a browser keeps it from the foreign page.
  const auto video = p().request("GET", "/library/x",
                                 {{"Host", p().host("lumivora-video.localhost")},
                                  {"X-Lumivora-Token", p().token()},
                                  {"Origin", "http://evil.example"}});
  EXPECT_EQ(video.status, 404);
  EXPECT_EQ(video.headers.at("access-control-allow-origin"), p().origin()) << "never the foreign origin";
  // Sent without the token, because a browser's preflight does not carry the page's own headers.
  // Demanding it here would block the real request that follows.
  const auto preflight =
      p().request("OPTIONS", "/library/x", {{"Host", p().host("lumivora-video.localhost")}, {"Origin", p().origin()}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers.at("access-control-allow-origin"), p().origin());
}

TEST(SecondLaunch, HandsItsArgumentsToTheRunningInstanceAndEnds) {
  TempDir home;
  Program first(home, {});
  // Subscribed before the second launch, so the event it causes cannot be missed.
  EventStream events(first);
  const std::string photo = home.file("pictures/Beach.JPG", "x");
  // One argument of four counts as a photo: the upper-case .JPG is accepted, while the flag and
  // the text file are dropped. The path is given relative to the home folder and must arrive
  // absolute, since the running instance may have another working folder.
  Program second(home, {{"--headless", "pictures/Beach.JPG", "--flag", "notes.txt"}, {}, home.path(), false});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(events.next("app:open-files"), "{\"paths\":[\"" + photo + "\"]}");
  first.terminate();
  EXPECT_EQ(first.wait(), 0) << "a clean shut-down: " << first.stderr_text();
}

TEST(SecondLaunch, WithoutARuntimeFolderUsesItsOwnAndSaysSoWhenItCannotHandOver) {
  TempDir home;
  const std::map<std::string, std::string> no_runtime{{"XDG_RUNTIME_DIR", ""}};
  const std::string socket = home.path() + "/cache/app.lumivora.desktop/run/instance.sock";
  {
    Program first(home, {{"--headless"}, no_runtime});
    // Compared for equality, so any permission for the group or others fails: the folder is for
    // its owner alone.
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(socket).parent_path()).permissions(),
              std::filesystem::perms::owner_all);
    EventStream events(first);
    const std::string photo = home.file("a.jpg", "x");
    Program second(home, {{"--headless", "a.jpg"}, no_runtime, home.path(), false});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(events.next("app:open-files"), "{\"paths\":[\"" + photo + "\"]}");
    // The first program has to end here, before the second half binds a socket at the same path.
    first.terminate();
    EXPECT_EQ(first.wait(), 0) << first.stderr_text();
  }
  if (::getuid() != 0) GTEST_SKIP() << "making another user's socket needs root";
  // Another user's socket in its place: the launch refuses and says why.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  // bind fails when the path already exists, so this also proves that the first program removed
  // its socket on its way out.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // The socket file outlives the closed descriptor, and what the launch then finds is a file with
  // a foreign owner.
  ASSERT_EQ(::chown(socket.c_str(), 65534, 65534), 0);
  Program refused(home, {{"--headless", "a.jpg"}, no_runtime, home.path(), false});
  // The launch has to fail, neither handing its arguments to the foreign socket nor putting its
  // own in that place.
  EXPECT_EQ(refused.wait(), 101);
  EXPECT_NE(refused.stderr_text().find("belongs to another user"), std::string::npos) << refused.stderr_text();
}

TEST(StartUp, RefusesToStartWhenTheWindowCannotOpen) {
  TempDir home;
  // What GTK keeps for the process counts as leaked under the sanitizers and
  // would change the exit code this test reads.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // No --headless here, so the program must open a window, on a display where no server is
  // expected. The sanitizer option is appended to those already set, and being last it wins over
  // an earlier detect_leaks.
  Program program(
      home,
      {{}, {{"DISPLAY", ":987"}, {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}}, "", false});
  EXPECT_EQ(program.wait(), 101);
  EXPECT_NE(program.stderr_text().find("error while running Lumivora: "), std::string::npos);
}

}  // namespace
}  // namespace lumivora::testing::front_door
