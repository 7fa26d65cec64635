#include "shell/socket_session.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/large_buffer.h"

namespace lumivora::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using Socket = websocket::stream<asio::ip::tcp::socket&>;

// A call's head is as long as an HTTP head may be.
constexpr std::size_t kMostHeadBytes = 32u << 10;
// A body is read in pieces of at most this much, each reserved in the budget first.
constexpr std::size_t kBodyPiece = 4u << 20;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "name: value" lines separated by CRLF; nothing when a line is not one.
std::optional<HeaderList> parsed_head(std::string_view text) {
  HeaderList fields;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    fields.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
  }
  return fields;
}

std::optional<std::uint64_t> declared_length(const HeaderList& head) {
  const auto text = find_header(head, "content-length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (text->empty() || error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Waits for the call's answer, which may come from any thread: it is handed to
// the session's own executor, which then wakes the wait.
asio::awaitable<SocketAnswer> answered(const SocketService& service, HeaderList head, std::string body) {
  struct Waiting {
    explicit Waiting(const asio::any_io_executor& ex) : woken(ex, asio::steady_timer::time_point::max()) {}
    asio::steady_timer woken;
    std::optional<SocketAnswer> answer;
  };
  const auto executor = co_await asio::this_coro::executor;
  auto waiting = std::make_shared<Waiting>(executor);
  service.call(std::move(head), std::move(body), [waiting, executor](SocketAnswer answer) {
    asio::post(executor, [waiting, answer = std::move(answer)]() mutable {
      waiting->answer = std::move(answer);
      waiting->woken.cancel();
    });
  });
  while (!waiting->answer) {
    error_code ec;
    co_await waiting->woken.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(*waiting->answer);
}

}  // namespace

// Named, not anonymous: the coroutine's frame holds one.
namespace socket_calls {

class Session {
 public:
  Session(asio::ip::tcp::socket& socket, const SocketService& service, SocketSessionHooks& hooks)
      : ws_(socket), service_(service), hooks_(hooks) {}

  asio::awaitable<void> run(const beast::http::request<beast::http::empty_body>& head) {
    error_code ec;
    hooks_.arm();
    co_await ws_.async_accept(head, asio::redirect_error(asio::use_awaitable, ec));
    hooks_.disarm();
    while (!ec && co_await serve_call()) {}
  }

 private:
  // One call: its head, its body, its answer. False when the session ends.
  asio::awaitable<bool> serve_call() {
    beast::flat_buffer text;
    ws_.read_message_max(kMostHeadBytes);
    error_code ec;
    hooks_.arm();
    co_await ws_.async_read(text, asio::redirect_error(asio::use_awaitable, ec));
    hooks_.disarm();
    if (ec) co_return false;
    const auto data = text.cdata();
    auto head = parsed_head({static_cast<const char*>(data.data()), data.size()});
    const auto length = head ? declared_length(*head) : std::nullopt;
    if (!ws_.got_text() || !length) co_return co_await refuse("A call's head must be text fields with its length.");
    if (*length > service_.body_limit) {
      co_await refuse("The call's body is too large.", websocket::close_code::too_big);
      co_return false;
    }
    // The body's place in the budget is held until its answer is out, as a request's is.
    BodyBudget::Hold hold(hooks_.budget, *length);
    std::string body;
    if (!co_await read_body(hold, *length, body)) co_return false;
    const SocketAnswer answer = co_await answered(service_, std::move(*head), std::move(body));
    ws_.binary(answer.bytes);
    hooks_.arm();
    co_await ws_.async_write(asio::buffer(answer.data), asio::redirect_error(asio::use_awaitable, ec));
    hooks_.disarm();
    co_return !ec;
  }

  // The binary message after a head, of exactly its declared length.
  asio::awaitable<bool> read_body(BodyBudget::Hold& hold, std::uint64_t length, std::string& body) {
    const auto size = static_cast<std::size_t>(length);
    body = platform::large_body_buffer(size);
    body.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });  // read over below
    ws_.read_message_max(std::max<std::size_t>(size, 1));                     // none would mean no bound
    std::size_t got = 0;
    do {
      const std::size_t piece = std::min(size - got, kBodyPiece);
      if (!co_await hooks_.reserve(hold, got + piece)) co_return co_await refuse("The program is busy; try again");
      error_code ec;
      hooks_.arm();
      // An empty body still comes as its own message: a read of nothing waits for its frame.
      char none = 0;
      auto into = piece ? asio::buffer(body.data() + got, piece) : asio::buffer(&none, 1);
      got += co_await ws_.async_read_some(into, asio::redirect_error(asio::use_awaitable, ec));
      hooks_.disarm();
      if (ec) co_return false;
      if (ws_.got_text()) co_return co_await refuse("A call's body must be binary.");
    } while (!ws_.is_message_done() && got < size);
    hold.finish_reading();
    if (!ws_.is_message_done() || got != size)
      co_return co_await refuse("A call's body must be as long as its head says.");
    co_return true;
  }

  // Closes the socket with the reason; answers false, the session's end.
  // (Coroutine arguments are never temporaries of class type: g++ 12 destroys such a temporary twice.)
  asio::awaitable<bool> refuse(const char* reason, websocket::close_code code = websocket::close_code::policy_error) {
    error_code ec;
    hooks_.arm();
    co_await ws_.async_close(websocket::close_reason(code, reason), asio::redirect_error(asio::use_awaitable, ec));
    hooks_.disarm();
    co_return false;
  }

  Socket ws_;
  const SocketService& service_;
  SocketSessionHooks& hooks_;
};

}  // namespace socket_calls

asio::awaitable<void> serve_socket(asio::ip::tcp::socket& socket,
                                   const beast::http::request<beast::http::empty_body>& head,
                                   std::shared_ptr<const SocketService> service, SocketSessionHooks& hooks) {
  socket_calls::Session session(socket, *service, hooks);
  co_await session.run(head);
}

}  // namespace lumivora::shell
