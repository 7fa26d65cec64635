// A large answer's body, once written to the client, is kept for the next
// large reply instead of being freed: the same memory, not a copy.
#include <gtest/gtest.h>

#include <chrono>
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

TEST(ReplyBody, AWrittenLargeBodyIsKeptForTheNextLargeReply) {
  // An unusual room, so a new buffer can never pass for the kept one.
  const std::size_t room = (std::size_t{3} << 20) + 12345;
  std::string body;
  body.reserve(room);
  body.assign(room - 7, 'b');
  const char* sent = body.data();
  const std::string expected = body;

  asio::io_context io;
  HttpService service;
  service.admit = [](const HttpRequest&) { return Admission{}; };
  service.handle = [&body](HttpRequest, HttpResponder respond) {
    HttpResponse response;
    response.body = std::move(body);
    respond(std::move(response));
  };
  HttpServer server(io, std::move(service));
  const auto port = server.bind();
  ASSERT_TRUE(port) << port.error();
  server.start();
  std::thread runner([&] { io.run(); });

  asio::io_context client_io;
  asio::ip::tcp::socket socket(client_io);
  socket.connect({asio::ip::make_address("127.0.0.1"), *port});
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

  server.stop();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace lumivora::shell::reply_body_cases
