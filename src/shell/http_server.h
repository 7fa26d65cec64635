#pragma once
#include <atomic>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/events.h"
#include "shell/http_types.h"

namespace lumivora::shell {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  HeaderList headers;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // When set, the connection becomes a server-sent-events stream fed by it.
  std::shared_ptr<EventSubscriber> stream;
  std::function<void()> on_stream_end;
};

using HttpRouter = std::function<HttpResponse(HttpRequest&)>;

// A small loopback HTTP/1.1 server: one thread per connection, so a handler may
// block while it waits for its answer without holding up other requests.
class HttpServer {
 public:
  explicit HttpServer(HttpRouter router);
  ~HttpServer();

  // Binds 127.0.0.1 and ::1 on one free port (::1 when the system has it).
  std::expected<unsigned short, std::string> bind();
  void start();  // starts accepting
  void stop();   // closes listeners and every connection, joins the threads
  unsigned short port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  unsigned short port_ = 0;
};

}  // namespace lumivora::shell
