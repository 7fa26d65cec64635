// Request bodies reach the routes byte for byte however they arrive: with the
// head, in pieces, pipelined behind one another or chunked; a body cut short
// reaches no route; a malformed chunked body is answered 400; a connection
// that sent a large body reads its next, small request at once; a connection
// that stops, after a request or inside one, or trickles its body, is closed
// by its time-out; and bodies hold the budget by what they have sent, so slow
// ones never make a command wait, and large ones beyond it all get through.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/http_server.h"

namespace lumivora::shell::request_body_cases {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A server whose one route answers each request's body back.
class EchoServer {
 public:
  explicit EchoServer(ServerLimits limits = {}) {
    HttpService service;
    service.admit = [](const HttpRequest&) { return Admission{std::nullopt, 64u << 20}; };
    service.handle = [this](HttpRequest request, HttpResponder respond) {
      ++handled;
      HttpResponse response;
      response.body = std::move(request.body);
      respond(std::move(response));
    };
    server_.emplace(io_, std::move(service), limits);
    auto bound = server_->bind();
    if (bound) port = *bound;
    server_->start();
    runner_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    server_->stop();
    io_.stop();
    runner_.join();
  }

  unsigned short port = 0;
  std::atomic<int> handled{0};

 private:
  asio::io_context io_;
  std::optional<HttpServer> server_;
  std::thread runner_;
};

std::string noise(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  return s;
}

std::string post(const std::string& body) {
  return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Client {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
  explicit Client(unsigned short port) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // A server that waits for more than it was sent fails the case instead of holding it.
    const timeval patience{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
  std::string answer() {
    http::response_parser<http::string_body> parser;
    parser.body_limit(128u << 20);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    return ec ? "(no answer: " + ec.message() + ")" : parser.get().body();
  }
};

TEST(RequestBody, ArrivesWholeHoweverItIsSent) {
  EchoServer server;
  ASSERT_NE(server.port, 0);
  const std::string large = noise((std::size_t{5} << 20) + 333, 1), small = noise(700, 2);
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // sent one after another
    std::vector<std::string> expected;
    bool answer_after_each_piece = false;  // each piece is a whole request
  };
  const std::string head = post(large).substr(0, post(large).size() - large.size());
  const std::vector<Case> cases = {
      {"a small body with its head", {post(small)}, {small}},
      {"a large body in one write", {post(large)}, {large}},
      {"a large body with a piece in the head's packet, the rest in odd pieces",
       {head + large.substr(0, 1000), large.substr(1000, 3u << 20), large.substr(1000 + (3u << 20))},
       {large}},
      {"two requests pipelined in one write", {post(large) + post(small)}, {large, small}},
      {"a small request right after a large one", {post(large), post("x")}, {large, "x"}, true},
      {"an empty body", {post("")}, {""}},
      {"a chunked body",
       {"POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n "
        "world\r\n0\r\n\r\n"},
       {"hello world"}},
  };
  for (const auto& c : cases) {
    Client client(server.port);
    std::size_t answered = 0;
    for (const auto& piece : c.pieces) {
      client.send(piece);
      if (c.answer_after_each_piece) {
        EXPECT_EQ(client.answer(), c.expected[answered++]) << c.what;
      }
    }
    for (; answered < c.expected.size(); ++answered) EXPECT_EQ(client.answer(), c.expected[answered]) << c.what;
  }
}

TEST(RequestBody, ABodyCutShortReachesNoRoute) {
  EchoServer server;
  ASSERT_NE(server.port, 0);
  const std::string large = noise(3u << 20, 3);
  {
    Client client(server.port);
    const std::string whole = post(large);
    client.send(std::string_view(whole).substr(0, whole.size() - 10));
    client.socket.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(client.answer(), "(no answer: end of stream)");
  }
  // The server is still there, and only the whole request reached the route.
  Client next(server.port);
  next.send(post("ok"));
  EXPECT_EQ(next.answer(), "ok");
  EXPECT_EQ(server.handled, 1);
}

TEST(RequestBody, AConnectionThatStopsIsClosedByItsTimeOut) {
  ServerLimits limits;
  limits.idle_timeout = limits.header_timeout = limits.stall_timeout = std::chrono::milliseconds(200);
  EchoServer server(limits);
  ASSERT_NE(server.port, 0);
  const std::string whole = post(noise(2u << 20, 4));
  const struct {
    const char* what;
    std::string sent;
  } cases[] = {
      {"idle after a request", post("one") + post("two")},
      {"inside a head", "POST /echo HTTP/1.1\r\nHost: 127"},
      {"inside a large body", whole.substr(0, whole.size() / 2)},
  };
  for (const auto& c : cases) {
    Client client(server.port);
    client.send(c.sent);
    std::string read;
    beast::error_code ec;
    // The answers the server owes, then the end of the connection.
    asio::read(client.socket, asio::dynamic_buffer(read), ec);
    EXPECT_EQ(ec, asio::error::eof) << c.what << ": " << ec.message();
  }
}

// The status and body of the next answer, or status 0 when none came.
std::pair<unsigned, std::string> status_and_body(Client& client) {
  http::response_parser<http::string_body> parser;
  beast::error_code ec;
  http::read(client.socket, client.buffer, parser, ec);
  if (ec) return {0, ec.message()};
  return {parser.get().result_int(), parser.get().body()};
}

TEST(RequestBody, AMalformedChunkedBodyIsAnswered400ThenClosed) {
  EchoServer server;
  ASSERT_NE(server.port, 0);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"a size that is no hex number", "zz\r\nhello\r\n0\r\n\r\n"},
      {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n"},
      {"a size beyond 64 bits", "1ffffffffffffffffff\r\nx\r\n0\r\n\r\n"},
      {"a bare line feed after the size", "5\nhello\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Client client(server.port);
    client.send(head + c.body);
    const auto [status, text] = status_and_body(client);
    EXPECT_EQ(status, 400u) << c.what << ": " << text;
    EXPECT_EQ(text, "The request is not valid HTTP") << c.what;
    std::string rest;
    beast::error_code ec;
    asio::read(client.socket, asio::dynamic_buffer(rest), ec);
    EXPECT_EQ(ec, asio::error::eof) << c.what << ": " << ec.message();
  }
  EXPECT_EQ(server.handled, 0);
}

TEST(RequestBody, ABodyThatTricklesIsClosedLikeASilentOne) {
  ServerLimits limits;
  limits.stall_timeout = std::chrono::milliseconds(300);
  EchoServer server(limits);
  ASSERT_NE(server.port, 0);
  Client client(server.port);
  client.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2097152\r\n\r\n");
  // A byte far more often than the stall time, far below the floor rate.
  std::atomic<bool> ended{false};
  std::thread trickle([&] {
    while (!ended && ::send(client.socket.native_handle(), "x", 1, MSG_NOSIGNAL) == 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  std::string read;
  beast::error_code ec;
  asio::read(client.socket, asio::dynamic_buffer(read), ec);
  ended = true;
  trickle.join();
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_EQ(server.handled, 0);
}

TEST(RequestBody, SlowBodiesHoldOnlyWhatTheySentSoACommandBesideThemGoesAtOnce) {
  ServerLimits limits;
  limits.body_budget = 16u << 20;
  limits.budget_wait = std::chrono::seconds(20);  // a wait for budget fails the case
  EchoServer server(limits);
  ASSERT_NE(server.port, 0);
  // Four bodies that together declare the whole budget and send a byte each.
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<Client>(server.port));
    slow.back()->send(
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4194304\r\nExpect: 100-continue\r\n\r\n");
    // The server has taken the body on once it asks for it.
    std::string go(25, '\0');
    asio::read(slow.back()->socket, asio::buffer(go));
    EXPECT_EQ(go, "HTTP/1.1 100 Continue\r\n\r\n");
    slow.back()->send("x");
  }
  const std::string body = noise(2u << 20, 5);
  Client command(server.port);
  command.send(post(body));
  const auto [status, text] = status_and_body(command);
  EXPECT_EQ(status, 200u) << text;
  EXPECT_TRUE(text == body);
}

TEST(RequestBody, LargeBodiesBeyondTheBudgetTogetherAllGetThrough) {
  ServerLimits limits;
  limits.body_budget = 8u << 20;
  limits.budget_wait = std::chrono::seconds(20);
  EchoServer server(limits);
  ASSERT_NE(server.port, 0);
  // Each fits the budget alone; sent at once, each holds a part of it while it comes.
  std::vector<std::string> bodies;
  for (unsigned i = 0; i < 4; ++i) bodies.push_back(noise(6u << 20, 10 + i));
  // Each client reads its own answer as it comes: one that did not would hold its body's place.
  std::vector<std::pair<unsigned, std::string>> answers(4);
  std::vector<std::thread> clients;
  for (unsigned i = 0; i < 4; ++i)
    clients.emplace_back([&, i] {
      Client client(server.port);
      beast::error_code ec;
      asio::write(client.socket, asio::buffer(post(bodies[i])), ec);  // a refusal may end it early
      answers[i] = status_and_body(client);
    });
  for (auto& t : clients) t.join();
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(answers[i].first, 200u) << i << ": " << answers[i].second.substr(0, 80);
    EXPECT_TRUE(answers[i].second == bodies[i]) << i;
  }
}

}  // namespace
}  // namespace lumivora::shell::request_body_cases
