// A command's calls over a WebSocket on its route: the upgrade is refused as
// the command's requests are, a call answers as its POST would, and a socket
// that breaks the calls' protocol is closed with the reason.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "program.h"

namespace lumivora::testing::command_socket {
namespace {

// The tests reach the same command over this route and through invoke_bytes, so that the two kinds
// of answer can be compared.
const std::string kRoute = "/ipc/video_export_append";

// The target carries the token as a query parameter, put there by the caller.
std::string upgrade_head(const Program& p, const std::string& target, const std::string& origin) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + p.host() + "\r\nOrigin: " + origin +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// The page's end of the socket: masked frames out, whole messages in.
class SocketClient {
 public:
  explicit SocketClient(const Program& p) : fd_(connect_to(p.port())) {
    const std::string head = upgrade_head(p, kRoute + "?t=" + p.token(), p.origin());
    ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL);
    // Reads until the blank line that ends the answer's head, or until the connection ends. A read
    // may bring in bytes after the head too, and these stay in the buffer as the first frames.
    while (buffer_.find("\r\n\r\n") == std::string::npos && fill()) {}
    // In "HTTP/1.1 101" the code starts at character 9, so twelve characters are the least that
    // hold it.
    if (buffer_.size() >= 12) status = std::stoi(buffer_.substr(9, 3));
    buffer_.erase(0, buffer_.find("\r\n\r\n") + 4);
  }
  ~SocketClient() { ::close(fd_); }
  // The object owns its descriptor; a copy would close it a second time.
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  void send(int opcode, const std::string& data) {
    // 0x80 marks the final frame: each message goes out in one piece.
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (data.size() < 126) {
      frame += static_cast<char>(0x80 | data.size());
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(data.size() >> shift);
    }
    // The WebSocket protocol requires a client to mask its frames. The key travels in the frame,
    // so a fixed one works: byte i is XORed with key byte i % 4.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < data.size(); ++i) frame += static_cast<char>(data[i] ^ mask[i % 4]);
    ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  // A call is two messages, a text one (opcode 1) with the header fields and a binary one (opcode
  // 2) with the body.
  void call(const std::string& head, const std::string& body) {
    send(1, head);
    send(2, body);
  }

  struct Message {
    int opcode = 0;
    std::string data;
  };
  // The next whole message (or control frame); nothing once the connection ends.
  std::optional<Message> next() {
    Message message;
    // Joins frames until one has the final bit set.
    for (bool last = false; !last;) {
      while (buffer_.size() < 2 && fill()) {}
      if (buffer_.size() < 2) return std::nullopt;
      // Reads the buffer as it is at the time of the call, so it stays right after fill(). The
      // cast to unsigned keeps bytes from 0x80 up from turning negative in the shifts below.
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
      last = byte(0) & 0x80;
      // Continuation frames have opcode 0, so the message keeps the opcode of its first frame.
      if (byte(0) & 0x0F) message.opcode = byte(0) & 0x0F;
      std::size_t length = byte(1) & 0x7F, at = 2;
      // A length of 126 means that the real one follows in two bytes, high byte first, and the
      // payload then starts at byte 4.
      if (length == 126) {
        while (buffer_.size() < 4 && fill()) {}
        length = byte(2) << 8 | byte(3);
        at = 4;
      }
      while (buffer_.size() < at + length && fill()) {}
      if (buffer_.size() < at + length) return std::nullopt;
      // Frames from a server aren't masked, so the payload is taken as it is.
      message.data += buffer_.substr(at, length);
      // Removes just this frame; what was received beyond it belongs to the next one.
      buffer_.erase(0, at + length);
    }
    return message;
  }

  // The HTTP status of the upgrade's answer, or 0 if the connection ended before a whole status
  // line came.
  int status = 0;

 private:
  // Blocks until data arrives. False means that the peer closed or the read failed, which is what
  // ends the waiting loops.
  bool fill() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buffer_;
};

// One program serves every case, started by the first.
const Program& p() {
  // Statics are destroyed in reverse order, so the program ends before the directory it runs in is
  // removed.
  static const TempDir home;
  static const Program program(home, {});
  return program;
}

TEST(CommandSocket, TheUpgradeIsRefusedAsTheCommandsRequestsAre) {
  const std::string t = p().token();
  struct Case {
    const char* what;
    std::string target, origin;
    std::map<std::string, std::string> extra;
    int status;
  };
  // Each case differs from a valid upgrade in one respect, so the status can be put down to that
  // alone. A foreign host is answered with 421, the others with 403.
  const std::vector<Case> cases = {
      {"no token", kRoute, p().origin(), {}, 403},
      {"wrong token", kRoute + "?t=" + std::string(32, '0'), p().origin(), {}, 403},
      {"another origin", kRoute + "?t=" + t, "http://evil.example", {}, 403},
      {"a media host's origin", kRoute + "?t=" + t, "http://" + p().host("lumivora-video.localhost"), {}, 403},
      {"cross-site", kRoute + "?t=" + t, p().origin(), {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"a foreign host",
       kRoute + "?t=" + t,
       p().origin(),
       {{"Host", "evil.example:" + std::to_string(p().port())}},
       421},
  };
  for (const auto& c : cases) {
    // The request closes its connection after the answer, so it carries no "Connection: Upgrade":
    // the route is chosen by the Upgrade field alone.
    std::map<std::string, std::string> headers = {{"Origin", c.origin},
                                                  {"Upgrade", "websocket"},
                                                  {"Sec-WebSocket-Version", "13"},
                                                  {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    // Extra fields replace a default of the same name.
    for (const auto& [k, v] : c.extra) headers[k] = v;
    EXPECT_EQ(p().request("GET", c.target, headers).status, c.status) << c.what;
  }
  // Shows that a correct upgrade does succeed, without which the refusals above would prove
  // little.
  SocketClient socket(p());
  EXPECT_EQ(socket.status, 101) << "the page's own socket is taken";
}

// Sends the same failing call as a POST and over a socket, and builds the expected socket answer
// from the POST's. The test thus doesn't depend on the wording of the error.
TEST(CommandSocket, ACallAnswersAsItsRequestWould) {
  const std::string frames = "[[3,0,33333,1]]";
  const auto posted =
      p().invoke_bytes("video_export_append", "abc", {{"x-export-id", "gone"}, {"x-export-frames", frames}});
  ASSERT_EQ(posted.status, 400);
  // The POST's body is already JSON, so it goes into the object as it is, without further quoting.
  std::string expected = "{\"error\":" + posted.body;
  if (posted.headers.contains("lumivora-failure-kind"))
    expected += ",\"kind\":\"" + posted.headers.at("lumivora-failure-kind") + "\"";
  expected += "}";

  SocketClient socket(p());
  ASSERT_EQ(socket.status, 101);
  // The second turn shows that a failed call leaves the socket open and ready for another.
  for (int turn = 0; turn < 2; ++turn) {
    socket.call("x-export-id: gone\r\nx-export-frames: " + frames + "\r\ncontent-length: 3", "abc");
    const auto answer = socket.next();
    ASSERT_TRUE(answer) << "turn " << turn;
    EXPECT_EQ(answer->opcode, 1);
    EXPECT_EQ(answer->data, expected) << "turn " << turn;
  }
  // The list is checked against the body before the export is looked up, as for a POST.
  socket.call("x-export-id: gone\r\nx-export-frames: " + frames + "\r\ncontent-length: 2", "ab");
  // The body has two bytes while the frame list still says 3, so this is a different error from
  // the one above. It is compared with the POST's answer to the same mismatch.
  const auto answer = socket.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      answer->data,
      "{\"error\":" +
          p().invoke_bytes("video_export_append", "ab", {{"x-export-id", "gone"}, {"x-export-frames", frames}}).body +
          "}");
}

TEST(CommandSocket, ASocketThatBreaksTheCallsProtocolIsClosedWithTheReason) {
  struct Case {
    const char* what;
    std::function<void(SocketClient&)> send;
    int code;
  };
  // Code 1008 stands for a broken rule and 1009 for a message that is too big. A body that is too
  // long gets 1009, one that is too short 1008. In the last case the head alone, announcing 2^31
  // bytes, is enough to be refused.
  const std::vector<Case> cases = {
      {"a head without the body's length", [](SocketClient& s) { s.send(1, "x-export-id: a"); }, 1008},
      {"a head that is not fields", [](SocketClient& s) { s.send(1, "content-length: 1\r\nnot a field"); }, 1008},
      {"a binary head", [](SocketClient& s) { s.send(2, "content-length: 1"); }, 1008},
      {"a body longer than its head says", [](SocketClient& s) { s.call("content-length: 2", "abc"); }, 1009},
      {"a body shorter than its head says", [](SocketClient& s) { s.call("content-length: 4", "abc"); }, 1008},
      {"a text body",
       [](SocketClient& s) {
         s.send(1, "content-length: 3");
         s.send(1, "abc");
       },
       1008},
      {"a body past the bound", [](SocketClient& s) { s.send(1, "content-length: 2147483648"); }, 1009},
  };
  for (const auto& c : cases) {
    // Every case ends with its socket closed, so each needs a new one.
    SocketClient socket(p());
    ASSERT_EQ(socket.status, 101) << c.what;
    c.send(socket);
    std::optional<SocketClient::Message> message;
    // Skips whatever comes before the close frame, opcode 8. An empty result means that the
    // connection ended without one.
    while ((message = socket.next()) && message->opcode != 8) {}
    ASSERT_TRUE(message) << c.what << ": the socket ended without a close";
    ASSERT_GE(message->data.size(), 2u) << c.what;
    // A close frame starts with its code in two bytes, high byte first: 03 F0 is 3 x 256 + 240 =
    // 1008.
    EXPECT_EQ(static_cast<unsigned char>(message->data[0]) << 8 | static_cast<unsigned char>(message->data[1]), c.code)
        << c.what;
  }
}

}  // namespace
}  // namespace lumivora::testing::command_socket
