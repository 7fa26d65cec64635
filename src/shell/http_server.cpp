#include "models/failure.h"
#include "shell/http_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/large_buffer.h"
#include "row_workers/row_parallel.h"
#include "shell/body_budget.h"
#include "shell/socket_session.h"

namespace lumivora::shell {

using models::fail;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// Out of descriptors: up to this many connections that wait for a request are
// closed at once, and accepting pauses this long for their descriptors to return.
constexpr std::size_t kEvictionBatch = 8;
constexpr auto kEvictionPause = std::chrono::milliseconds(5);
constexpr auto kBudgetPoll = std::chrono::milliseconds(20);
constexpr std::size_t kDescriptorsKeptForTheRest = 64;
constexpr auto kRefusalDrain = std::chrono::milliseconds(1000);
constexpr std::size_t kRefusalDrainBytes = 4u << 20;

std::string canned(int status, std::string_view reason, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + std::string(text);
}

// Answers a connection the server cannot take, without waiting on it.
void refuse_at_once(int fd, const std::string& answer) {
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_RDWR);
}

HttpResponse plain(int status, std::string text) {
  return {
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}, std::move(text), {}, {}};
}

bool is_descriptor_exhaustion(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

// Request bytes that came in and were not read yet: the connection is not idle,
// however late its reader runs on a busy machine.
bool has_unread_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// A body read wakes its reader when this much of it has come (or the rest,
// when less). With the stall time-out this is also the floor of a body's
// rate: one that trickles slower than this much per stall time is ended like
// a silent one, however often a byte comes.
constexpr std::size_t kBodyWakeBytes = 1u << 20;

// A body's read takes what waits in the socket, within these bounds; this is
// also what a body that has sent nothing yet holds of the budget.
constexpr std::size_t kLeastWindow = 64u << 10;
constexpr std::size_t kMostWindow = 4u << 20;
// The most a read of Beast's parser takes into its buffer at once.
constexpr std::size_t kParserRead = 64u << 10;

std::size_t arriving_window(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return kLeastWindow;
  return std::clamp(static_cast<std::size_t>(n), kLeastWindow, kMostWindow);
}

// A streamed answer's piece: what the socket's send queue has room for, within these bounds.
constexpr std::size_t kLeastPiece = 64u << 10;
constexpr std::size_t kMostPiece = 1u << 20;

// The kernel counts half of a socket's send buffer for its own bookkeeping,
// so about half of it holds data.
std::size_t send_room(int fd) {
  int size = 0, queued = 0;
  socklen_t length = sizeof size;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0)
    return kLeastPiece;
  const int data = size / 2;
  const std::size_t room = data > queued ? static_cast<std::size_t>(data - queued) : 0;
  return std::clamp(room, kLeastPiece, kMostPiece);
}

// After this many streamed answers at once, the last to end hands the freed
// memory of their pieces back to the system: spread over the allocator's
// arenas, it would otherwise stay with the process.
constexpr std::size_t kStreamingBurst = 8;

// The parser refused what came (a bad chunk size or extension, a line
// ending), as opposed to the connection ending or failing under it.
bool is_malformed(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::short_read;
}

// The head of a 200 answer with a body of `length` bytes, byte for byte as
// the serializer writes it: the status line, the headers in their order but
// for the ones the server sets, then the connection's and the length.
std::string head_of_200(unsigned version, bool keep_alive, const HeaderList& headers, std::size_t length) {
  std::string head = "HTTP/1.";
  head += version == 10 ? "0 200 OK\r\n" : "1 200 OK\r\n";
  for (const auto& [name, value] : headers) {
    const http::field f = http::string_to_field(name);
    if (f == http::field::content_length || f == http::field::transfer_encoding || f == http::field::connection)
      continue;
    head.append(name).append(": ").append(value).append("\r\n");
  }
  if (version == 10 && keep_alive) head += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) head += "Connection: close\r\n";
  head.append("Content-Length: ").append(std::to_string(length)).append("\r\n\r\n");
  return head;
}

bool holds_whole_head(const boost::beast::flat_buffer& buffer) {
  const auto data = buffer.cdata();
  const std::string_view text(static_cast<const char*>(data.data()), data.size());
  return text.find("\r\n\r\n") != std::string_view::npos;
}

}  // namespace

// The threads that serve the connections, each running an io_context of its
// own with its own share of them. On one context shared by all threads, every
// answer handed back from the blocking lane took the context's one lock and
// woke a waiting thread through its one condition variable: under many
// clients the threads queued there instead of serving. A context per thread
// waits in its own epoll, and a hand-back takes only that context's lock.
// There is one for each core the process may run on (at least two): more
// only take turns on the same cores.
class HttpServer::ConnectionThreads {
 public:
  explicit ConnectionThreads(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(asio::make_work_guard(*contexts_.back()));
      // A timer makes the context's reactor and its descriptors now: made by
      // the first connection instead, out of descriptors it would throw.
      asio::steady_timer reactor_now(*contexts_.back());
    }
  }
  ~ConnectionThreads() { finish(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Under a process limit fewer threads start; with none, `fallback` serves.
  void start() {
    for (auto& context : contexts_) {
      if (threads_.size() == contexts_.size()) break;
      try {
        threads_.emplace_back([io = context.get()] {
          pthread_setname_np(pthread_self(), "front-door");
          io->run();
        });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  // A connection's executor: its thread's context, which runs its handlers one
  // at a time with no strand to pass; a strand on `fallback`, which may run
  // on many threads.
  asio::any_io_executor next(asio::io_context& fallback) {
    if (threads_.empty()) return asio::make_strand(fallback);
    return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % threads_.size()]->get_executor();
  }
  // Stops the threads; what their contexts still hold is dropped with them.
  void finish() {
    guards_.clear();
    for (auto& context : contexts_) context->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  enum class Phase { Waiting, Busy, Streaming, Closing };

  // Closes the socket when its deadline passes: one watchdog per connection
  // covers the idle wait, the head, a stalled body and a stalled write. Arming
  // and disarming only note the time: the timer is moved (and its watchdog
  // woken) only when a deadline comes earlier than the timer, so a request
  // costs no timer wake-up; a timer that fires before the noted deadline
  // waits on to it.
  struct Deadline {
    asio::steady_timer timer;
    Clock::time_point at = Clock::time_point::max();
    explicit Deadline(const asio::any_io_executor& ex) : timer(ex, Clock::time_point::max()) {}
    void arm(std::chrono::milliseconds d) {
      at = Clock::now() + d;
      if (timer.expiry() > at) timer.expires_at(at);
    }
    void disarm() { at = Clock::time_point::max(); }
  };

  struct Connection {
    explicit Connection(tcp::socket s)
        : socket(std::move(s)), fd(socket.native_handle()), deadline(socket.get_executor()) {}
    tcp::socket socket;
    const int fd;  // read by the eviction on another thread, never used to act on the socket
    Deadline deadline;
    std::atomic<Phase> phase{Phase::Waiting};
    std::list<std::weak_ptr<Connection>>::iterator where;
    void close() {
      error_code ec;
      socket.shutdown(tcp::socket::shutdown_both, ec);
      socket.close(ec);
      deadline.timer.cancel();
    }
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  // The socket's receive low-water mark while a body is read; back to one byte
  // after, for the next request's head.
  class WakeThreshold {
   public:
    explicit WakeThreshold(tcp::socket& socket) : socket_(socket) {}
    ~WakeThreshold() { set(1); }
    WakeThreshold(const WakeThreshold&) = delete;
    WakeThreshold& operator=(const WakeThreshold&) = delete;
    void set(std::size_t bytes) {
      const int value = static_cast<int>(bytes);
      if (value == now_ || !socket_.is_open()) return;
      if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0) now_ = value;
    }

   private:
    tcp::socket& socket_;
    int now_ = 1;
  };

  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> accept_strand;  // the acceptors and the reserve descriptor
  ConnectionThreads* threads = nullptr;                         // set before start(); owned by the server
  HttpService service;
  ServerLimits limits;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  mutable std::mutex mutex;
  std::condition_variable removed;
  std::list<std::weak_ptr<Connection>> connections;  // oldest first
  std::size_t streams = 0;
  BodyBudget budget;
  std::atomic<bool> stopping{false};
  int reserve_fd = -1;

  Impl(asio::io_context& context, HttpService s, ServerLimits l)
      : io(context),
        accept_strand(asio::make_strand(context)),
        service(std::move(s)),
        limits(l),
        budget(l.body_budget) {
    reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  ~Impl() {
    if (reserve_fd >= 0) ::close(reserve_fd);
  }

  // --- the connection registry ---

  std::size_t count() const {
    std::lock_guard lock(mutex);
    return connections.size();
  }

  void add(const ConnectionPtr& c) {
    std::lock_guard lock(mutex);
    c->where = connections.insert(connections.end(), c);
  }

  void remove(const ConnectionPtr& c) {
    {
      std::lock_guard lock(mutex);
      connections.erase(c->where);
    }
    removed.notify_all();
  }

  // Closes up to `most` of the oldest connections that wait for a request;
  // answers how many (none when every connection is serving one).
  std::size_t evict_waiting(std::size_t most) {
    std::lock_guard lock(mutex);
    std::size_t evicted = 0;
    for (auto& weak : connections) {
      if (evicted == most) break;
      auto c = weak.lock();
      if (!c || has_unread_bytes(c->fd)) continue;
      Phase expected = Phase::Waiting;
      if (!c->phase.compare_exchange_strong(expected, Phase::Closing)) continue;
      // The reader decides on its own strand: it may hold the bytes of a
      // request already, or they may land in the socket meanwhile.
      asio::post(c->socket.get_executor(), [c] {
        error_code ignored;
        if (c->phase == Phase::Closing) c->socket.cancel(ignored);
      });
      ++evicted;
    }
    return evicted;
  }
  bool evict_one_waiting() { return evict_waiting(1) == 1; }

  bool take_stream_place() {
    std::lock_guard lock(mutex);
    if (streams >= limits.max_event_streams) return false;
    ++streams;
    return true;
  }
  void give_stream_place() {
    std::lock_guard lock(mutex);
    --streams;
  }

  void close_all() {
    std::lock_guard lock(mutex);
    for (auto& weak : connections)
      if (auto c = weak.lock()) asio::post(c->socket.get_executor(), [c] { c->close(); });
  }

  bool answering_locked() const {
    for (const auto& weak : connections)
      if (auto c = weak.lock(); c && c->phase == Phase::Busy) return true;
    return false;
  }

  // Closes the connections that serve no request now, then waits, at most
  // `most`, for those that do to write their answers; once stopping, each
  // ends right after its answer.
  void close_after_answers(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex);
    for (auto& weak : connections)
      if (auto c = weak.lock(); c && c->phase != Phase::Busy) asio::post(c->socket.get_executor(), [c] { c->close(); });
    removed.wait_for(lock, most, [&] { return !answering_locked(); });
  }

  // --- accepting ---

  // With no descriptor left and every connection serving a request: the
  // reserve descriptor makes room to answer the next connection with 503.
  void shed_with_reserve(tcp::acceptor& acceptor) {
    if (reserve_fd >= 0) {
      ::close(reserve_fd);
      reserve_fd = -1;
    }
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      refuse_at_once(fd, canned(503, "Service Unavailable", "The program has too many connections open"));
      ::close(fd);
    }
    reserve_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    auto self = shared_from_this();
    asio::steady_timer backoff(acceptor.get_executor());
    while (!stopping) {
      error_code ec;
      tcp::socket accepted = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (stopping) break;
      if (ec) {
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
        if (ec == asio::error::connection_aborted) continue;
        // Exhaustion is waited out, never retried in a tight loop. Room is
        // made by closing connections that wait for a request, so that the
        // ones behind them (a request on its way among idle connections) are
        // taken; only when all are serving is a connection turned away.
        auto pause = kAcceptBackoff;
        if (is_descriptor_exhaustion(ec)) {
          if (evict_waiting(kEvictionBatch) > 0) pause = kEvictionPause;
          else shed_with_reserve(acceptor);
        }
        backoff.expires_after(pause);
        co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (count() >= limits.max_connections && !evict_one_waiting()) {
        refuse_at_once(accepted.native_handle(), canned(503, "Service Unavailable", "The program is busy"));
        continue;
      }
      // Accepted here, served on a connection thread: the descriptor moves to its context.
      const auto protocol = acceptor.local_endpoint().protocol();
      const int fd = accepted.release(ec);
      if (ec) continue;
      tcp::socket socket(threads->next(io));
      socket.assign(protocol, fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      auto connection = std::make_shared<Connection>(std::move(socket));
      add(connection);
      asio::co_spawn(connection->socket.get_executor(), serve(connection), asio::detached);
      asio::co_spawn(connection->socket.get_executor(), watch(connection), asio::detached);
    }
  }

  // --- one connection ---

  static asio::awaitable<void> watch(ConnectionPtr c) {
    while (c->socket.is_open()) {
      error_code ec;
      co_await c->deadline.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      const auto now = Clock::now();
      if (c->deadline.at <= now) {
        c->close();
        break;
      }
      if (c->deadline.timer.expiry() <= now) c->deadline.timer.expires_at(c->deadline.at);
    }
  }

  asio::awaitable<bool> send(ConnectionPtr c, std::string_view raw) {
    error_code ec;
    c->deadline.arm(limits.stall_timeout);
    co_await asio::async_write(c->socket, asio::buffer(raw), asio::redirect_error(asio::use_awaitable, ec));
    c->deadline.disarm();
    co_return !ec;
  }

  // Waits for room in the body budget until the body holds `bytes`; false
  // after the wait's time-out. The connection reads nothing meanwhile, so no
  // stall is counted against it.
  asio::awaitable<bool> reserve_body(BodyBudget::Hold& hold, std::uint64_t bytes) {
    if (hold.try_grow_to(bytes)) co_return true;
    asio::steady_timer poll(co_await asio::this_coro::executor);
    const auto give_up = Clock::now() + limits.budget_wait;
    for (;;) {
      if (Clock::now() >= give_up || stopping) co_return false;
      poll.expires_after(kBudgetPoll);
      error_code ec;
      co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (hold.try_grow_to(bytes)) co_return true;
    }
  }

  // The one answer of the routes (or of a streamed body's piece read); one that
  // is dropped unanswered gets `unanswered`.
  template <class Handler, class Value>
  struct AnswerSlot {
    std::optional<Handler> waiting;
    std::mutex mutex;
    Value unanswered;
    explicit AnswerSlot(Value fallback) : unanswered(std::move(fallback)) {}
    void answer(Value value) {
      std::unique_lock lock(mutex);
      if (!waiting) return;
      auto h = std::move(*waiting);
      waiting.reset();
      lock.unlock();
      auto ex = asio::get_associated_executor(h);
      asio::post(ex, [h = std::move(h), value = std::move(value)]() mutable { h(std::move(value)); });
    }
    ~AnswerSlot() { answer(std::move(unanswered)); }
  };

  asio::awaitable<HttpResponse> handled(HttpRequest request) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResponse)>(
        [this](auto handler, HttpRequest request) {
          auto slot = std::make_shared<AnswerSlot<decltype(handler), HttpResponse>>(
              plain(503, "The request ended without an answer"));
          slot->waiting.emplace(std::move(handler));
          service.handle(std::move(request), [slot](HttpResponse response) { slot->answer(std::move(response)); });
        },
        asio::use_awaitable, std::move(request));
  }

  using Piece = std::optional<std::string>;

  std::atomic<std::size_t> streaming{0}, streaming_peak{0};
  struct StreamingCount {
    Impl& impl;
    explicit StreamingCount(Impl& i) : impl(i) {
      const std::size_t now = ++impl.streaming;
      std::size_t peak = impl.streaming_peak.load();
      while (now > peak && !impl.streaming_peak.compare_exchange_weak(peak, now)) {}
    }
    ~StreamingCount() {
      if (--impl.streaming == 0 && impl.streaming_peak.exchange(0) >= kStreamingBurst) ::malloc_trim(0);
    }
  };

  // The next piece of a streamed body; the read itself runs where the route puts it.
  asio::awaitable<Piece> next_piece(std::shared_ptr<const BodyStream> stream, std::uint64_t offset, std::size_t most) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Piece)>(
        [](auto handler, std::shared_ptr<const BodyStream> stream, std::uint64_t offset, std::size_t most) {
          auto slot = std::make_shared<AnswerSlot<decltype(handler), Piece>>(std::nullopt);
          slot->waiting.emplace(std::move(handler));
          stream->read(offset, most, [slot](Piece piece) { slot->answer(std::move(piece)); });
        },
        asio::use_awaitable, std::move(stream), offset, most);
  }

  // Writes the head, then the body piece by piece, each sized to the room in
  // the socket's send queue: a client that stops reading leaves one small
  // piece waiting, not a large one. A failed read ends the connection
  // mid-body, so the client sees it short.
  asio::awaitable<bool> write_streamed(ConnectionPtr c, http::response<http::string_body>& res,
                                       std::shared_ptr<const BodyStream> stream) {
    StreamingCount counted{*this};
    res.content_length(stream->length);
    http::response_serializer<http::string_body> sr{res};
    error_code ec;
    co_await http::async_write_header(c->socket, sr, asio::redirect_error(asio::use_awaitable, ec));
    for (std::uint64_t at = 0; !ec && at < stream->length;) {
      c->deadline.arm(limits.stall_timeout);
      const std::size_t most = std::min<std::uint64_t>(send_room(c->fd), stream->length - at);
      Piece piece = co_await next_piece(stream, at, most);
      if (!piece || piece->empty() || piece->size() > most) co_return false;
      co_await asio::async_write(c->socket, asio::buffer(*piece), asio::redirect_error(asio::use_awaitable, ec));
      at += piece->size();
    }
    co_return !ec;
  }

  // A held body answered whole (a kept thumbnail): its head made straight from
  // the headers and written with the bytes where they are, in one write.
  asio::awaitable<bool> write_held(ConnectionPtr c, unsigned version, bool keep_alive, const HttpResponse& response) {
    const std::string& bytes = *response.shared_body;
    const std::string head = head_of_200(version, keep_alive, response.headers, bytes.size());
    error_code ec;
    c->deadline.arm(limits.stall_timeout);
    co_await asio::async_write(c->socket, std::array{asio::buffer(head), asio::buffer(bytes)},
                               asio::redirect_error(asio::use_awaitable, ec));
    c->deadline.disarm();
    co_return !ec;
  }

  // Writes a response; HEAD gets the head only, with the length the route named.
  asio::awaitable<bool> write_response(ConnectionPtr c, bool head_only, unsigned version, bool keep_alive,
                                       HttpResponse& response) {
    if (response.shared_body && response.status == 200 && !head_only && (version == 10 || version == 11))
      co_return co_await write_held(c, version, keep_alive, response);
    http::response<http::string_body> res{static_cast<http::status>(response.status), version};
    std::optional<std::string> named_length;
    for (auto& [k, v] : response.headers) {
      const http::field f = http::string_to_field(k);
      if (f == http::field::content_length) {
        named_length = v;
        continue;
      }
      if (f == http::field::transfer_encoding || f == http::field::connection) continue;
      res.insert(k, v);
    }
    res.keep_alive(keep_alive);
    error_code ec;
    c->deadline.arm(limits.stall_timeout);
    const std::size_t body_size = response.shared_body ? response.shared_body->size() : response.body.size();
    if (head_only) {
      res.set(http::field::content_length, named_length ? *named_length : std::to_string(body_size));
      http::response_serializer<http::string_body> sr{res};
      co_await http::async_write_header(c->socket, sr, asio::redirect_error(asio::use_awaitable, ec));
    } else if (response.streamed) {
      const bool written = co_await write_streamed(c, res, std::move(response.streamed));
      c->deadline.disarm();
      co_return written;
    } else if (response.shared_body) {
      // The bytes go out from where they are held, with the head in the same write.
      const std::string& bytes = *response.shared_body;
      http::response<http::span_body<const char>> shared{std::move(res.base()),
                                                         boost::beast::span<const char>(bytes.data(), bytes.size())};
      shared.prepare_payload();
      co_await http::async_write(c->socket, shared, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      res.body() = std::move(response.body);
      res.prepare_payload();
      co_await http::async_write(c->socket, res, asio::redirect_error(asio::use_awaitable, ec));
      // Written or failed, the body is no longer read: a large one is kept
      // for the next large reply.
      platform::keep_large_buffer(std::move(res.body()));
    }
    c->deadline.disarm();
    co_return !ec;
  }

  // Reads (and drops) what a stream's client sends until it goes away; `wake`
  // is touched only while `gone` is unset (both on the connection's strand).
  static asio::awaitable<void> read_until_gone(ConnectionPtr c, std::shared_ptr<std::atomic<bool>> gone,
                                               asio::steady_timer* wake) {
    char sink[512];
    error_code ec;
    while (!ec) co_await c->socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    c->phase = Phase::Closing;
    if (!gone->load()) wake->cancel();
  }

  asio::awaitable<void> stream_events(ConnectionPtr c, HttpResponse response) {
    auto subscriber = response.stream;
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const auto& [k, v] : response.headers) head += k + ": " + v + "\r\n";
    head += "Connection: close\r\n\r\n";
    asio::steady_timer wake(c->socket.get_executor());
    auto gone = std::make_shared<std::atomic<bool>>(false);
    const auto ex = c->socket.get_executor();
    subscriber->on_ready([ex, c, &wake, gone] {
      if (!gone->load())
        asio::post(ex, [&wake, gone] {
          if (!gone->load()) wake.cancel();
        });
    });
    // A client that goes away is noticed at once, by the read that ends.
    asio::co_spawn(ex, read_until_gone(c, gone, &wake), asio::detached);
    bool ok = co_await send(c, head);
    while (ok && c->phase != Phase::Closing && c->socket.is_open()) {
      std::string batch = subscriber->take_all();
      if (!batch.empty()) {
        ok = co_await send(c, batch);
        continue;
      }
      if (subscriber->closed()) break;
      wake.expires_after(limits.stream_keep_alive);
      error_code ec;
      co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) ok = co_await send(c, ": keep-alive\n\n");
    }
    gone->store(true);
    subscriber->on_ready(nullptr);
    if (response.on_stream_end) response.on_stream_end();
    c->close();  // the reader ends with it, and touches `wake` no more once `gone` is set
  }

  // Answers a request the server refuses before its body. When the connection
  // ends, what the client still sends is read and dropped for a moment, so that
  // it reads the answer instead of a reset.
  asio::awaitable<bool> refuse(ConnectionPtr c, unsigned version, HttpResponse& response, bool keep) {
    const bool written = co_await write_response(c, false, version, keep, response);
    if (written && keep) co_return true;
    if (written) co_await linger(c);
    co_return false;
  }

  // (Coroutine arguments here are never temporaries of class type: g++ 12
  // destroys such a temporary twice.)
  asio::awaitable<void> refuse_plain(ConnectionPtr c, unsigned version, int status, const char* text) {
    HttpResponse response = plain(status, text);
    co_await refuse(c, version, response, false);
  }

  // Answers a request that is not one the server takes, and ends the connection.
  asio::awaitable<void> reject(ConnectionPtr c, int status) {
    std::string answer;
    switch (status) {
      case 414:
        answer = canned(414, "URI Too Long", "The request's address is too long");
        break;
      case 431:
        answer = canned(431, "Request Header Fields Too Large", "The request's headers are too large");
        break;
      case 421:
        answer = canned(400, "Bad Request", "The request must name one host and a path");
        break;
      default:
        answer = canned(400, "Bad Request", "The request is not valid HTTP");
        break;
    }
    const bool sent = co_await send(c, answer);
    if (sent) co_await linger(c);
  }

  asio::awaitable<void> linger(ConnectionPtr c) {
    error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_send, ec);
    char sink[16384];
    std::size_t dropped = 0;
    c->deadline.arm(kRefusalDrain);
    while (!ec && dropped < kRefusalDrainBytes)
      dropped += co_await c->socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    c->deadline.disarm();
  }

  // A connection picked to make room whose request has begun to arrive
  // (read into `buffer`, or waiting in the socket) is served after all;
  // answers whether it is kept.
  static bool keep_for_request(const ConnectionPtr& c, const boost::beast::flat_buffer& buffer) {
    if (c->phase != Phase::Closing) return true;
    if (!c->socket.is_open() || (buffer.size() == 0 && !has_unread_bytes(c->fd))) return false;
    Phase closing = Phase::Closing;
    c->phase.compare_exchange_strong(closing, Phase::Waiting);
    return true;
  }

  asio::awaitable<void> serve(ConnectionPtr c) {
    auto self = shared_from_this();
    boost::beast::flat_buffer buffer;
    try {
      while (!stopping && c->socket.is_open()) {
        // Waiting for a request: the connection may be closed to make room.
        Phase busy = Phase::Busy;
        c->phase.compare_exchange_strong(busy, Phase::Waiting);
        if (c->phase == Phase::Closing && !keep_for_request(c, buffer)) break;
        error_code ec;
        if (buffer.size() == 0) {
          c->deadline.arm(limits.idle_timeout);
          const std::size_t n =
              co_await c->socket.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
          buffer.commit(n);
          if (ec == asio::error::operation_aborted && c->phase == Phase::Closing && keep_for_request(c, buffer))
            continue;
          if (ec) break;
          keep_for_request(c, buffer);
        }
        // A whole head in hand is a request being served, not a connection to close for room.
        const bool whole_head = holds_whole_head(buffer);
        if (whole_head) {
          Phase seen = c->phase.load();
          while ((seen == Phase::Waiting || seen == Phase::Closing) &&
                 !c->phase.compare_exchange_weak(seen, Phase::Busy)) {}
          if (c->phase != Phase::Busy) break;
        }
        http::request_parser<http::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
        head.body_limit(std::numeric_limits<std::uint64_t>::max());  // each route sets its own
        // A head in hand is parsed here: the read would find it and still
        // post its completion, a trip through the queue for every request.
        if (whole_head) {
          buffer.consume(head.put(buffer.data(), ec));
          if (ec == http::error::need_more) ec = {};
        }
        if (!ec && !head.is_header_done()) {
          c->deadline.arm(limits.header_timeout);
          co_await http::async_read_header(c->socket, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
        }
        c->deadline.disarm();
        Phase waiting = Phase::Waiting;
        if (!c->phase.compare_exchange_strong(waiting, Phase::Busy) && waiting != Phase::Busy)
          break;  // closed to make room
        if (ec == http::error::header_limit) {
          // The request line was read whole when the parser knows its target.
          const bool line_ended = !head.get().target().empty();
          co_await reject(c, line_ended ? 431 : 414);
          break;
        }
        if (ec) {
          if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::operation_aborted &&
              c->socket.is_open())
            co_await reject(c, 400);
          break;
        }
        const bool again = co_await serve_one(c, buffer, head);
        if (!again) break;
      }
    } catch (const std::exception&) {
      // A failure inside one connection ends that connection only.
    }
    c->close();
    remove(c);
  }

  enum class BodyRead { Read, TooLarge, Busy, Malformed, Failed };

  // A body of a known length: the bytes that came with the head, then reads
  // straight into the body, each as large as what waits in the socket (within
  // a window) and reserved in the budget before it is read. The socket wakes
  // the reader once a good part of what is missing is in, not for every segment.
  asio::awaitable<BodyRead> read_sized_body(ConnectionPtr c, boost::beast::flat_buffer& buffer, std::uint64_t length,
                                            BodyBudget::Hold& hold, std::string& body) {
    const auto size = static_cast<std::size_t>(length);
    const std::size_t early = std::min(buffer.size(), size);
    if (!co_await reserve_body(hold, early)) co_return BodyRead::Busy;
    body = platform::large_body_buffer(size);
    body.resize_and_overwrite(size, [&](char* data, std::size_t) {
      std::memcpy(data, buffer.cdata().data(), early);
      return size;  // the rest is read over
    });
    buffer.consume(early);
    WakeThreshold threshold(c->socket);
    for (std::size_t got = early; got < size;) {
      const std::size_t window = std::min(size - got, arriving_window(c->fd));
      if (!co_await reserve_body(hold, got + window)) co_return BodyRead::Busy;
      threshold.set(std::min(size - got, kBodyWakeBytes));
      error_code ec;
      c->deadline.arm(limits.stall_timeout);
      got += co_await c->socket.async_read_some(asio::buffer(body.data() + got, window),
                                                asio::redirect_error(asio::use_awaitable, ec));
      c->deadline.disarm();
      if (ec) co_return BodyRead::Failed;
    }
    co_return BodyRead::Read;
  }

  asio::awaitable<BodyRead> read_chunked_body(ConnectionPtr c, boost::beast::flat_buffer& buffer,
                                              http::request_parser<http::empty_body>& head, std::uint64_t limit,
                                              BodyBudget::Hold& hold, std::string& body) {
    http::request_parser<http::string_body> full{std::move(head)};
    full.body_limit(limit);
    while (!full.is_done()) {
      // A read of the parser takes at most kParserRead bytes into the buffer.
      const std::uint64_t holding = full.get().body().size() + buffer.size() + kParserRead;
      if (!co_await reserve_body(hold, std::min<std::uint64_t>(holding, limit + kParserRead))) co_return BodyRead::Busy;
      error_code ec;
      c->deadline.arm(limits.stall_timeout);
      co_await http::async_read_some(c->socket, buffer, full, asio::redirect_error(asio::use_awaitable, ec));
      c->deadline.disarm();
      if (ec == http::error::body_limit) co_return BodyRead::TooLarge;
      if (ec) co_return is_malformed(ec) ? BodyRead::Malformed : BodyRead::Failed;
    }
    body = std::move(full.get().body());
    co_return BodyRead::Read;
  }

  // Reads the body into the request, or answers why not; false when the connection must end.
  asio::awaitable<bool> read_body(ConnectionPtr c, boost::beast::flat_buffer& buffer,
                                  http::request_parser<http::empty_body>& head, std::uint64_t limit,
                                  BodyBudget::Hold& hold, std::string& body) {
    const unsigned version = head.get().version();
    BodyRead read = BodyRead::Failed;
    if (head.content_length()) read = co_await read_sized_body(c, buffer, *head.content_length(), hold, body);
    else read = co_await read_chunked_body(c, buffer, head, limit, hold, body);
    hold.finish_reading();
    switch (read) {
      case BodyRead::Read:
        co_return true;
      case BodyRead::TooLarge:
        co_await refuse_plain(c, version, 413, "The request's body is too large");
        break;
      case BodyRead::Busy:
        co_await refuse_plain(c, version, 503, "The program is busy; try again");
        break;
      case BodyRead::Malformed:
        co_await reject(c, 400);
        break;
      case BodyRead::Failed:
        break;
    }
    co_return false;
  }

  // Serves one request after its head; false when the connection must end.
  asio::awaitable<bool> serve_one(ConnectionPtr c, boost::beast::flat_buffer& buffer,
                                  http::request_parser<http::empty_body>& head) {
    const auto& h = head.get();
    const unsigned version = h.version();
    const bool has_body = head.chunked() || head.content_length().value_or(0) > 0;
    HttpRequest request{std::string(h.method_string()), std::string(h.target()), {}, {}};
    for (const auto& field : h) request.headers.emplace_back(field.name_string(), field.value());

    if (request.target.size() > limits.max_target_bytes) {
      co_await reject(c, 414);
      co_return false;
    }
    if (!request.target.starts_with('/') || h.count(http::field::host) != 1) {
      co_await reject(c, 421);
      co_return false;
    }
    Admission admission = service.admit(request);
    if (admission.refusal) {
      const bool keep = !has_body && h.keep_alive();
      const bool kept = co_await refuse(c, version, *admission.refusal, keep);
      co_return kept;
    }

    const std::uint64_t limit = admission.body_limit;
    if (head.content_length().value_or(0) > limit) {
      co_await refuse_plain(c, version, 413, "The request's body is too large");
      co_return false;
    }
    std::optional<BodyBudget::Hold> hold;
    const bool keep_alive = h.keep_alive();
    const bool head_only = h.method() == http::verb::head;
    if (has_body) {
      const std::uint64_t declared = head.content_length() ? *head.content_length() : limit;
      if (declared > limits.body_budget) {
        co_await refuse_plain(c, version, 503, "The program is busy; try again");
        co_return false;
      }
      hold.emplace(budget, declared);
      if (boost::beast::iequals(h[http::field::expect], "100-continue")) {
        const bool sent = co_await send(c, "HTTP/1.1 100 Continue\r\n\r\n");
        if (!sent) co_return false;
      }
      const bool read = co_await read_body(c, buffer, head, limit, *hold, request.body);
      if (!read) co_return false;
    }

    HttpResponse response;
    if (auto now = service.answer_now ? service.answer_now(request) : std::nullopt) response = std::move(*now);
    else response = co_await handled(std::move(request));
    if (response.socket) {
      c->phase = Phase::Streaming;
      SocketSessionHooks hooks{budget,
                               [this](BodyBudget::Hold& held, std::uint64_t n) { return reserve_body(held, n); },
                               [this, c] { c->deadline.arm(limits.idle_timeout); }, [c] { c->deadline.disarm(); }};
      co_await serve_socket(c->socket, h, std::move(response.socket), hooks);
      co_return false;
    }
    // The body's place in the budget is held until the answer is out.
    if (response.stream) {
      if (!take_stream_place()) {
        if (response.on_stream_end) response.on_stream_end();
        co_await refuse_plain(c, version, 503, "Too many event streams are open");
        co_return false;
      }
      c->phase = Phase::Streaming;
      co_await stream_events(c, std::move(response));
      give_stream_place();
      co_return false;
    }
    const bool written = co_await write_response(c, head_only, version, keep_alive && !stopping, response);
    co_return written&& keep_alive;
  }
};

std::size_t connection_bound_for_descriptors(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const std::size_t descriptors = static_cast<std::size_t>(limit.rlim_cur);
  // Half for connections, the rest for files, the catalog, sessions and pipes.
  const std::size_t room = descriptors > 2 * kDescriptorsKeptForTheRest ? descriptors / 2 : 8;
  return std::min(wanted, std::max<std::size_t>(room, 8));
}

HttpServer::HttpServer(asio::io_context& io, HttpService service, ServerLimits limits)
    : threads_(std::make_unique<ConnectionThreads>(std::max(2u, row_workers::row_worker_count()))),
      impl_(std::make_shared<Impl>(io, std::move(service), limits)) {
  impl_->threads = threads_.get();
}

HttpServer::~HttpServer() { stop(); }

Outcome<unsigned short> HttpServer::bind() {
  error_code ec;
  auto v4 = std::make_unique<tcp::acceptor>(impl_->accept_strand);
  const tcp::endpoint any_port{asio::ip::make_address("127.0.0.1"), 0};
  v4->open(tcp::v4(), ec);
  if (!ec) v4->bind(any_port, ec);
  if (!ec) v4->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on 127.0.0.1: " + ec.message());
  port_ = v4->local_endpoint().port();
  impl_->acceptors.push_back(std::move(v4));
  // GLib resolves *.localhost to ::1 first; without IPv6 the v4 listener serves alone.
  auto v6 = std::make_unique<tcp::acceptor>(impl_->accept_strand);
  v6->open(tcp::v6(), ec);
  if (!ec) v6->set_option(asio::ip::v6_only(true), ec);
  if (!ec) v6->bind({asio::ip::make_address("::1"), port_}, ec);
  if (!ec) v6->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl_->acceptors.push_back(std::move(v6));
  return port_;
}

void HttpServer::start() {
  threads_->start();
  for (auto& acceptor : impl_->acceptors)
    asio::co_spawn(acceptor->get_executor(), impl_->accept_loop(*acceptor), asio::detached);
}

bool HttpServer::stop_accepting() {
  if (!impl_ || impl_->stopping.exchange(true)) return false;
  for (auto& acceptor : impl_->acceptors)
    asio::post(acceptor->get_executor(), [impl = impl_, a = acceptor.get()] {
      error_code ec;
      a->close(ec);
    });
  return true;
}

void HttpServer::stop() {
  if (stop_accepting()) impl_->close_all();
}

void HttpServer::stop_after_answers(std::chrono::milliseconds most) {
  if (!stop_accepting()) return;
  impl_->close_after_answers(most);
  impl_->close_all();
}

std::size_t HttpServer::open_connections() const { return impl_->count(); }

}  // namespace lumivora::shell
