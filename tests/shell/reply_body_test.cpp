// An answer given at once is written without the handler, which gets what is
// declined. A large answer's body, once written to the client, is kept for the next
// large reply instead of being freed: the same memory, not a copy. A streamed
// body is read piece by piece while it is written, its pieces answered later
// from another thread; a failed piece ends the connection short; and a client
// that stops reading leaves the server holding one small piece, not a large one.
// A body held for many answers goes out as the same bytes as a copy of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/large_buffer.h"
#include "shell/http_server.h"

namespace lumivora::shell::reply_body_cases {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The server on its own thread for one test, answering `handle`, and a client connected to it.
struct Running {
  asio::io_context io;
  HttpServer server;
  std::thread runner;
  asio::io_context client_io;
  asio::ip::tcp::socket socket{client_io};
  explicit Running(std::function<void(HttpRequest, HttpResponder)> handle, ServerLimits limits = {},
                   std::function<std::optional<HttpResponse>(HttpRequest&)> answer_now = nullptr)
      : server(io,
               HttpService{[](const HttpRequest&) { return Admission{}; }, std::move(handle), std::move(answer_now)},
               limits) {
    const auto port = server.bind();
    if (!port) throw std::runtime_error(port.error().message());
    server.start();
    runner = std::thread([this] { io.run(); });
    socket.connect({asio::ip::make_address("127.0.0.1"), *port});
  }
  ~Running() {
    server.stop();
    io.stop();
    runner.join();
  }
};

// One keep-alive request and its answer's body.
std::string fetch(Running& running, const std::string& target) {
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set("X-Kept", "yes");
  http::write(running.socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(running.socket, buffer, response);
  return response.body();
}

TEST(ReplyBody, AnAnswerGivenAtOnceIsWrittenAndADeclinedRequestReachesTheHandlerWhole) {
  std::atomic<int> handled{0};
  Running running(
      [&handled](HttpRequest request, HttpResponder respond) {
        ++handled;
        HttpResponse response;
        response.body = request.target + " " + std::string(find_header(request.headers, "X-Kept").value_or("lost"));
        respond(std::move(response));
      },
      {},
      [](HttpRequest& request) -> std::optional<HttpResponse> {
        if (request.target != "/now") return std::nullopt;
        HttpResponse response;
        response.body = "at once";
        return response;
      });
  EXPECT_EQ(fetch(running, "/now"), "at once");
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(fetch(running, "/later"), "/later yes");
  EXPECT_EQ(fetch(running, "/now"), "at once");
  EXPECT_EQ(handled, 1);
}

TEST(ReplyBody, AWrittenLargeBodyIsKeptForTheNextLargeReply) {
  // An unusual room, so a new buffer can never pass for the kept one.
  const std::size_t room = (std::size_t{3} << 20) + 12345;
  std::string body;
  body.reserve(room);
  body.assign(room - 7, 'b');
  const char* sent = body.data();
  const std::string expected = body;

  Running running([&body](HttpRequest, HttpResponder respond) {
    HttpResponse response;
    response.body = std::move(body);
    respond(std::move(response));
  });
  auto& socket = running.socket;
  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(room * 2);
  http::read(socket, buffer, parser);
  EXPECT_EQ(parser.get().body(), expected);

  // The server keeps the buffer after its write completes, which the client
  // cannot see: wait until it is there.
  bool kept = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !kept && std::chrono::steady_clock::now() < until; std::this_thread::yield()) {
    auto reused = platform::large_buffer(platform::kKeptBufferMin);
    kept = reused.data() == sent && reused.capacity() == room;
  }
  EXPECT_TRUE(kept);
}

// Bytes 0..length-1 of a made-up body: each byte names its place, so a piece
// out of order or repeated shows.
char byte_at(std::uint64_t at) { return char('a' + at % 23); }
constexpr std::uint64_t kLength = (std::uint64_t{5} << 20) + 777, kPiece = 65536;

TEST(ReplyBody, AStreamedBodyIsWrittenWholeAndAFailedPieceCutsIt) {
  asio::thread_pool readers(2);  // the pieces are answered off the server's threads
  Running running([&](HttpRequest request, HttpResponder respond) {
    const bool failing = request.target == "/failing";
    auto stream = std::make_shared<BodyStream>();
    stream->length = kLength;
    stream->read = [&readers, failing](std::uint64_t offset, std::size_t most, BodyStream::Done done) {
      asio::post(readers, [offset, most, failing, done = std::move(done)] {
        if (failing && offset >= kLength / 2) return done(std::nullopt);
        std::string piece(std::min({kPiece, kLength - offset, std::uint64_t(most)}), '\0');
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = byte_at(offset + i);
        done(std::move(piece));
      });
    };
    HttpResponse response;
    response.streamed = stream;
    respond(std::move(response));
  });
  auto& socket = running.socket;
  beast::flat_buffer buffer;
  auto get = [&](const char* target) {
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    http::response_parser<http::string_body> parser;
    parser.body_limit(kLength * 2);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    return std::pair(ec, parser.release());
  };
  // Twice on one connection: a streamed answer leaves the connection usable.
  for (int round = 0; round < 2; ++round) {
    auto [ec, response] = get("/whole");
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(response[http::field::content_length], std::to_string(kLength));
    ASSERT_EQ(response.body().size(), kLength);
    bool in_order = true;
    for (std::uint64_t at = 0; at < kLength && in_order; ++at) in_order = response.body()[at] == byte_at(at);
    EXPECT_TRUE(in_order);
  }
  auto [ec, cut] = get("/failing");
  EXPECT_TRUE(ec) << "a body cut short must not read as complete";
  EXPECT_LT(cut.body().size(), kLength);
  readers.join();
}

// What one request on a connection of its own reads back: the head, then the
// length it names (none for HEAD).
std::string raw_answer(unsigned short port, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  const std::size_t head_end = asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n") - 4;
  std::size_t length = 0;
  if (!request.starts_with("HEAD")) {
    const std::size_t named = answer.find("Content-Length: ");
    if (named < head_end) length = std::stoul(answer.substr(named + 16));
  }
  const std::size_t whole = head_end + 4 + length;
  if (answer.size() < whole)
    asio::read(socket, asio::dynamic_buffer(answer), asio::transfer_exactly(whole - answer.size()));
  return answer;
}

TEST(ReplyBody, ABodyHeldForManyAnswersGoesOutAsTheSameBytesAsItsCopy) {
  const auto held = std::make_shared<const std::string>(std::string(70000, 'h') + "end");
  const auto answer = [&](HttpRequest& request) -> std::optional<HttpResponse> {
    HttpResponse response;
    response.headers = {
        {"Content-Type", "image/jpeg"}, {"Content-Length", std::to_string(held->size())}, {"Cache-Control", "private"}};
    if (request.target == "/held") response.shared_body = held;
    else response.body = *held;
    return response;
  };
  Running running([](HttpRequest, HttpResponder) {}, {}, answer);
  for (const char* way : {"GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nConnection: close\r\n", "GET / HTTP/1.0\r\n",
                          "GET / HTTP/1.0\r\nConnection: keep-alive\r\n", "HEAD / HTTP/1.1\r\n"}) {
    SCOPED_TRACE(way);
    auto request = [&](const char* target) {
      std::string text = way;
      text.replace(text.find(" / "), 3, std::string(" ") + target + " ");
      return text + "Host: 127.0.0.1\r\n\r\n";
    };
    const std::string from_held = raw_answer(running.server.port(), request("/held"));
    const std::string from_copy = raw_answer(running.server.port(), request("/copied"));
    const std::size_t head_end = from_held.find("\r\n\r\n") + 4;
    EXPECT_EQ(from_held.substr(0, head_end), from_copy.substr(0, from_copy.find("\r\n\r\n") + 4));
    const std::string body = std::string_view(way).starts_with("HEAD") ? "" : *held;
    EXPECT_TRUE(from_held.substr(head_end) == body && from_copy.substr(head_end) == body);
  }
}

TEST(ReplyBody, AClientThatStopsReadingLeavesOneSmallPieceWaiting) {
  // Every piece the server asks for is counted; once the connection is closed
  // for its stall, what the client can still read is all the kernel took. The
  // rest was held by the server in its last piece.
  constexpr std::uint64_t kLong = std::uint64_t{256} << 20;
  std::atomic<std::uint64_t> handed{0};
  std::atomic<std::size_t> largest{0};
  ServerLimits limits;
  limits.stall_timeout = std::chrono::milliseconds(300);
  Running running(
      [&](HttpRequest, HttpResponder respond) {
        auto stream = std::make_shared<BodyStream>();
        stream->length = kLong;
        stream->read = [&](std::uint64_t offset, std::size_t most, BodyStream::Done done) {
          std::size_t seen = largest.load();
          while (most > seen && !largest.compare_exchange_weak(seen, most)) {}
          std::string piece(std::min<std::uint64_t>(most, kLong - offset), 'p');
          handed += piece.size();
          done(std::move(piece));
        };
        HttpResponse response;
        response.streamed = stream;
        respond(std::move(response));
      },
      limits);
  auto& socket = running.socket;
  http::request<http::empty_body> request{http::verb::get, "/paused", 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(socket, request);
  char first[2048];
  asio::read(socket, asio::buffer(first));
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       running.server.open_connections() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_EQ(running.server.open_connections(), 0u) << "the stalled answer must end";
  std::string rest;
  beast::error_code ec;
  asio::read(socket, asio::dynamic_buffer(rest), ec);
  const std::uint64_t received = sizeof first + rest.size();  // the head is counted too: a few bytes
  EXPECT_LT(received, kLong);
  EXPECT_LE(largest.load(), std::size_t{1} << 20);
  EXPECT_LE(handed.load(), received + (std::uint64_t{1} << 20))
      << "the server held more than one small piece for a client that stopped reading";
}

}  // namespace
}  // namespace lumivora::shell::reply_body_cases
