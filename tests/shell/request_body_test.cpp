// Request bodies reach the routes byte for byte however they arrive: with the
// head, in pieces, pipelined behind one another or chunked; a body cut short
// reaches no route; a connection that sent a large body reads its next, small
// request at once; and a connection that stops, after a request or inside
// one, is closed by its time-out.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace lumivora::shell::request_body_cases
