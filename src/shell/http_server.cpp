#include "shell/http_server.h"

#include <sys/socket.h>

#include <utility>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace lumivora::shell {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t kBodyLimit = 2ULL << 30;  // raw frame batches of video export can be large
constexpr int kStreamKeepAliveMs = 15000;

void write_stream(tcp::socket& socket, const HttpResponse& response) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const auto& [k, v] : response.headers) head += k + ": " + v + "\r\n";
  head += "Connection: close\r\n\r\n";
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(head), ec);
  while (!ec) {
    auto message = response.stream->next(kStreamKeepAliveMs);
    if (!message) {
      if (response.stream->closed()) break;
      message = ": keep-alive\n\n";
    }
    asio::write(socket, asio::buffer(*message), ec);
  }
  if (response.on_stream_end) response.on_stream_end();
}

bool write_response(tcp::socket& socket, const http::request<http::string_body>& req, HttpResponse& response) {
  http::response<http::string_body> res{static_cast<http::status>(response.status), req.version()};
  for (const auto& [k, v] : response.headers) res.insert(k, v);
  res.body() = std::move(response.body);
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  boost::system::error_code ec;
  if (req.method() == http::verb::head) {
    http::response_serializer<http::string_body> sr{res};
    http::write_header(socket, sr, ec);
  } else {
    http::write(socket, res, ec);
  }
  return !ec && req.keep_alive();
}

}  // namespace

struct HttpServer::Impl {
  HttpRouter router;
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<std::thread> accept_threads;
  std::mutex mutex;
  struct Connection {
    tcp::socket socket;
    std::thread thread;
    bool done = false;
  };
  std::list<Connection> connections;
  std::atomic<bool> stopping{false};

  void accept_loop(tcp::acceptor& acceptor) {
    while (!stopping) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) {
        if (stopping) return;
        continue;
      }
      std::lock_guard lock(mutex);
      reap();
      if (stopping) return;
      connections.push_back({std::move(socket), {}, false});
      Connection& c = connections.back();
      c.thread = std::thread([this, &c] { serve(c); });
    }
  }

  // Joins finished connection threads; the caller holds the mutex.
  void reap() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done && it->thread.joinable()) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void serve(Connection& c) {
    boost::beast::flat_buffer buffer;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      boost::system::error_code ec;
      http::read(c.socket, buffer, parser, ec);
      if (ec) break;
      auto req = parser.release();
      HttpRequest request{std::string(req.method_string()), std::string(req.target()), {}, std::move(req.body())};
      for (const auto& field : req) request.headers.emplace_back(field.name_string(), field.value());
      HttpResponse response = router(request);
      if (response.stream) {
        write_stream(c.socket, response);
        break;
      }
      if (!write_response(c.socket, req, response)) break;
    }
    ::shutdown(c.socket.native_handle(), SHUT_RDWR);
    std::lock_guard lock(mutex);
    c.done = true;
  }
};

HttpServer::HttpServer(HttpRouter router) : impl_(std::make_unique<Impl>()) { impl_->router = std::move(router); }

HttpServer::~HttpServer() { stop(); }

std::expected<unsigned short, std::string> HttpServer::bind() {
  boost::system::error_code ec;
  auto v4 = std::make_unique<tcp::acceptor>(impl_->io);
  const tcp::endpoint any_port{asio::ip::make_address("127.0.0.1"), 0};
  v4->open(tcp::v4(), ec);
  if (!ec) v4->bind(any_port, ec);
  if (!ec) v4->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on 127.0.0.1: " + ec.message());
  port_ = v4->local_endpoint().port();
  impl_->acceptors.push_back(std::move(v4));
  // GLib resolves *.localhost to ::1 first; without IPv6 the v4 listener serves alone.
  auto v6 = std::make_unique<tcp::acceptor>(impl_->io);
  v6->open(tcp::v6(), ec);
  if (!ec) v6->set_option(asio::ip::v6_only(true), ec);
  if (!ec) v6->bind({asio::ip::make_address("::1"), port_}, ec);
  if (!ec) v6->listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl_->acceptors.push_back(std::move(v6));
  return port_;
}

void HttpServer::start() {
  for (auto& acceptor : impl_->acceptors)
    impl_->accept_threads.emplace_back([this, a = acceptor.get()] { impl_->accept_loop(*a); });
}

void HttpServer::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  // shutdown(2) wakes a thread blocked in accept or read on that socket;
  // closing it from here would race with that thread.
  for (auto& acceptor : impl_->acceptors) ::shutdown(acceptor->native_handle(), SHUT_RDWR);
  for (auto& t : impl_->accept_threads)
    if (t.joinable()) t.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& c : impl_->connections) ::shutdown(c.socket.native_handle(), SHUT_RDWR);
  }
  for (auto& c : impl_->connections)
    if (c.thread.joinable()) c.thread.join();
  impl_->connections.clear();
  boost::system::error_code ec;
  for (auto& acceptor : impl_->acceptors) acceptor->close(ec);
}

}  // namespace lumivora::shell
