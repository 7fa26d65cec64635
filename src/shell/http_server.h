#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "models/failure.h"
#include "shell/events.h"
#include "shell/http_types.h"

namespace lumivora::shell {

struct SocketService;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;  // a Content-Length here counts only for HEAD
  std::string body;
  // When set, the connection becomes a server-sent-events stream fed by it.
  std::shared_ptr<EventSubscriber> stream;
  std::function<void()> on_stream_end;
  // When set, the body is read from it while it is written (`body` unused).
  std::shared_ptr<const BodyStream> streamed = nullptr;
  // When set, the connection is upgraded to a WebSocket that serves its calls.
  std::shared_ptr<const SocketService> socket = nullptr;
  // When set, the body is these bytes, held for other answers too (`body` unused).
  std::shared_ptr<const std::string> shared_body = nullptr;
};

// Takes one answer, from any thread; later calls do nothing.
using HttpResponder = std::function<void(HttpResponse)>;

// What the server asks of the routes. `admit` sees the head before any body
// byte is read (on a runtime worker: it must be quick and must not block) and
// answers a refusal, or the largest body it takes. `handle` gets the whole
// request and must not block either: it hands the work on and answers later.
// `answer_now`, when set, is asked first, on the thread that read the request:
// what it answers (a small file it knows) is written with no hand-off; when it
// answers nothing, the request goes on to `handle` as it was.
struct Admission {
  std::optional<HttpResponse> refusal;
  std::uint64_t body_limit = 0;
};
struct HttpService {
  std::function<Admission(const HttpRequest& head)> admit;
  std::function<void(HttpRequest request, HttpResponder respond)> handle;
  std::function<std::optional<HttpResponse>(HttpRequest& request)> answer_now = nullptr;
};

struct ServerLimits {
  std::size_t max_connections = 1024;                // lowered to what the descriptor limit allows
  std::chrono::milliseconds idle_timeout{60'000};    // keep-alive, waiting for a request
  std::chrono::milliseconds header_timeout{10'000};  // from the first byte to the end of the head
  std::chrono::milliseconds stall_timeout{30'000};   // no progress while reading a body or writing
  std::size_t max_target_bytes = 8 * 1024;           // else 414
  std::size_t max_head_bytes = 32 * 1024;            // request line and fields, else 431
  std::uint64_t body_budget = 512ull << 20;          // request bodies held at once
  std::chrono::milliseconds budget_wait{30'000};     // then 503
  std::size_t max_event_streams = 64;
  std::chrono::milliseconds stream_keep_alive{15'000};
};

// The loopback HTTP/1.1 server, event-driven on the runtime's io_context: no
// thread per connection, a bound on open connections (the oldest connection
// that waits for a request makes room for a new one, else 503), time-outs on
// idle, slow and stalled connections, head and body limits checked before a
// body is read, and descriptor exhaustion answered instead of retried in a loop.
class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, HttpService service, ServerLimits limits = {});
  ~HttpServer();

  // Binds 127.0.0.1 and ::1 on one free port (::1 when the system has it).
  Outcome<unsigned short> bind();
  void start();  // starts accepting
  void stop();   // closes the listeners and every connection
  // Closes the listeners and idle connections, lets requests being served
  // write their answers (at most `most`), then closes the rest.
  void stop_after_answers(std::chrono::milliseconds most);
  unsigned short port() const { return port_; }
  std::size_t open_connections() const;

 private:
  bool stop_accepting();  // false when already stopping
  class ConnectionThreads;
  struct Impl;
  // Declared first, so that the threads are stopped after impl_ lets go.
  std::unique_ptr<ConnectionThreads> threads_;
  std::shared_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

// The connection bound that fits the process's descriptor limit, after raising
// the soft limit to the hard one.
std::size_t connection_bound_for_descriptors(std::size_t wanted);

}  // namespace lumivora::shell
