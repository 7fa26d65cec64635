#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>  // boost's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "shell/body_budget.h"
#include "shell/http_types.h"

namespace lumivora::shell {

// The answer of one call over a socket: JSON text, or bytes.
struct SocketAnswer {
  bool bytes = false;
  std::string data;
};

// A route's calls over a WebSocket: the page sends each call as two
// messages, a text one holding its head ("name: value" lines, as HTTP fields,
// with the body's "content-length") and a binary one holding the body, and
// gets the answers in the order of its calls. A socket spares the browser's
// upload path, which a large request body crawls through.
struct SocketService {
  std::uint64_t body_limit = 0;
  // Answers one call through `answer`, exactly once (also when it fails or is
  // dropped), from any thread; it must not block the caller. The next call is
  // read once the answer is out.
  std::function<void(HeaderList head, std::string body, std::function<void(SocketAnswer)> answer)> call;
};

// What the server lends a socket's session: its body budget, its wait for
// room in it, and its watchdog, armed while the session waits on the peer.
struct SocketSessionHooks {
  BodyBudget& budget;
  std::function<boost::asio::awaitable<bool>(BodyBudget::Hold&, std::uint64_t)> reserve;
  std::function<void()> arm;
  std::function<void()> disarm;
};

// Answers the upgrade of `head` (Beast refuses one that is not a valid
// WebSocket handshake) and serves its calls until the peer closes, breaks the
// protocol (the socket is closed with the reason), or the connection ends.
boost::asio::awaitable<void> serve_socket(boost::asio::ip::tcp::socket& socket,
                                          const boost::beast::http::request<boost::beast::http::empty_body>& head,
                                          std::shared_ptr<const SocketService> service, SocketSessionHooks& hooks);

}  // namespace lumivora::shell
