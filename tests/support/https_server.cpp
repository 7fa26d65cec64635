/*
 * Runs a blocking TLS server with one accept thread and one thread per connection. A connection
 * thread loops over keep-alive requests: it records the request, copies the current settings, then
 * checks an upload, sends a configured answer or replies 404. The public calls work on the state
 * in Impl, which one mutex guards. One condition variable wakes those waiting for a recorded
 * request, a release or the shutdown, so the destructor can interrupt pauses and stalls before it
 * joins the threads.
 */
#include "https_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <utility>  // before asio, for its coroutine support
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/sha.h>

#include <atomic>
#include <set>
#include <thread>

namespace lumivora_test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Stream = ssl::stream<tcp::socket>;

namespace {

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes; missing bytes count as
// zero and their places become '='. The single byte 0x4D gives indexes 19 and 16, so "TQ=="; a
// 32-byte digest gives 44 characters ending in one '='.
std::string base64(const unsigned char* bytes, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (i + 1 < n ? bytes[i + 1] << 8 : 0) | (i + 2 < n ? bytes[i + 2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// The mutex guards the fields declared below it; tls and acceptor are set up before the accept
// thread starts and are not reconfigured afterwards.
struct TestHttpsServer::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread accept_thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  bool released = false;
  std::map<std::string, FileAnswer> files;
  std::optional<std::string> upload_prefix;
  UploadBehaviour upload;
  // Entries are only appended, so an index keeps naming the same request, while a reference could
  // dangle when the vector grows.
  std::vector<RecordedRequest> seen;
  std::vector<std::thread> connections;
  std::set<int> open_sockets;

  void accept_loop() {
    for (;;) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard hold(mutex);
      // Tested under the lock that also covers the insertions below: a connection is either
      // registered before the destructor walks open_sockets or dropped here, and no thread is
      // added once stopping is set.
      if (stopping) return;
      if (ec) continue;
      open_sockets.insert(socket.native_handle());
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  // Waits until released, stopping or (given its socket) the client's close;
  // answers true only when released.
  bool wait_released(int fd = -1) {
    std::unique_lock hold(mutex);
    // Wakes every 50 ms because a client's close does not signal the condition variable. Without a
    // descriptor, as in read_upload's stall, only release() or the shutdown ends the wait.
    while (!released && !stopping) {
      if (fd >= 0 && peer_closed(fd)) return false;
      changed.wait_for(hold, std::chrono::milliseconds(50));
    }
    return !stopping;
  }

  static bool peer_closed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }

  bool write_trickling(Stream& stream, std::string_view bytes) {
    for (char c : bytes) {
      if (!pause(std::chrono::seconds(1))) return false;
      boost::system::error_code ec;
      asio::write(stream, asio::buffer(&c, 1), ec);
      if (ec) return false;
    }
    return true;
  }

  bool pause(std::chrono::milliseconds delay) {
    if (delay.count() == 0) return true;
    std::unique_lock hold(mutex);
    // The predicate keeps notifications about other requests from cutting the delay short; only
    // stopping ends it early.
    changed.wait_for(hold, delay, [&] { return stopping; });
    return !stopping;
  }

  std::size_t record(RecordedRequest request) {
    std::lock_guard hold(mutex);
    seen.push_back(std::move(request));
    changed.notify_all();
    return seen.size() - 1;
  }

  template <class F>
  void update(std::size_t index, F&& change) {
    std::lock_guard hold(mutex);
    change(seen[index]);
    changed.notify_all();
  }

  void write_answer(Stream& stream, std::size_t index, int status,
                    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body, bool head,
                    const FileAnswer* shape) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : headers) {
      text += name + ": " + value + "\r\n";
      has_length = has_length || lower(name) == "content-length";
    }
    if (!has_length) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    // Recorded before the first byte goes out, so a client holding the answer finds its status
    // already in requests().
    update(index, [&](RecordedRequest& r) { r.status = status; });
    if (shape && shape->trickle) {
      if (write_trickling(stream, text) && !head) write_trickling(stream, body);
      return;
    }
    boost::system::error_code ec;
    asio::write(stream, asio::buffer(text), ec);
    if (ec || head) return;
    // With a 40000-byte body and truncate_after 20000 the loop sends 16384 and then 3616 bytes; a
    // limit beyond the body's size sends it all.
    const std::size_t limit =
        shape && shape->truncate_after ? std::min(*shape->truncate_after, body.size()) : body.size();
    for (std::size_t at = 0; at < limit && !ec;) {
      if (shape && !pause(shape->chunk_delay)) return;
      const std::size_t n = std::min<std::size_t>(16384, limit - at);
      asio::write(stream, asio::buffer(body.data() + at, n), ec);
      at += n;
    }
  }

  // Reads the body in pieces, recording its progress and checksum.
  bool read_upload(Stream& stream, boost::beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser,
                   std::size_t index, const UploadBehaviour& behaviour, std::string& digest) {
    SHA256_CTX sha;
    SHA256_Init(&sha);
    std::vector<char> chunk(16384);
    std::uint64_t received = 0;
    bool stalled_once = false;
    while (!parser.is_done()) {
      // Checked only between reads, so the stall falls at the end of the first piece that reaches
      // the limit: with 20000 and a longer body it comes at 32768 bytes. A body that is complete
      // by then does not stall.
      if (behaviour.stall_after && received >= *behaviour.stall_after && !stalled_once) {
        stalled_once = true;
        if (!wait_released()) return false;
      }
      // The parser writes into the buffer set here and lowers body.size by what it stored, hence
      // the subtraction below. need_buffer only says that this buffer is used up.
      auto& body = parser.get().body();
      body.data = chunk.data();
      body.size = chunk.size();
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;
      const std::size_t n = chunk.size() - parser.get().body().size;
      SHA256_Update(&sha, chunk.data(), n);
      received += n;
      update(index, [&](RecordedRequest& r) { r.body_bytes = received; });
      if (!pause(behaviour.read_delay)) return false;
    }
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256_Final(out, &sha);
    digest = base64(out, sizeof out);
    update(index, [&](RecordedRequest& r) {
      r.body_complete = true;
      r.body_sha256_base64 = digest;
    });
    return true;
  }

  void serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    Stream stream(std::move(socket), tls);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    // Lives as long as the connection, because a read may already have fetched the start of the
    // next request.
    boost::beast::flat_buffer buffer;
    std::vector<std::size_t> mine;  // the requests of this connection
    while (!ec) {
      http::request_parser<http::buffer_body> parser;
      // Beast's default limit for request bodies is 1 MB; this raises it to 4 GiB. The operand is
      // 64-bit because the shift would overflow int.
      parser.body_limit(std::uint64_t{4} << 30);
      http::read_header(stream, buffer, parser, ec);
      if (ec) break;
      const auto& request = parser.get();
      RecordedRequest record_of;
      record_of.method = std::string(request.method_string());
      record_of.target = std::string(request.target());
      for (const auto& field : request)
        record_of.headers[lower(std::string(field.name_string()))] = std::string(field.value());
      const std::string path = record_of.target.substr(0, record_of.target.find('?'));
      const bool sends_body = (record_of.method == "PUT" || record_of.method == "POST");
      const std::size_t index = record(record_of);
      mine.push_back(index);
      // Works on copies from here on, so later configuration calls affect later requests and no
      // lock is held during network I/O.
      std::unique_lock hold(mutex);
      const auto prefix = upload_prefix;
      const UploadBehaviour behaviour = upload;
      const auto file = files.find(path);
      const std::optional<FileAnswer> answer = file == files.end() ? std::nullopt : std::optional(file->second);
      hold.unlock();
      if (sends_body && prefix && path.starts_with(*prefix)) {
        std::string digest;
        if (!read_upload(stream, buffer, parser, index, behaviour, digest)) break;
        if (behaviour.hold_answer && !wait_released(fd)) break;
        FileAnswer shape;
        shape.trickle = behaviour.trickle_answer;
        const auto sent = record_of.headers.find("x-amz-checksum-sha256");
        if (sent == record_of.headers.end() || sent->second != digest)
          write_answer(stream, index, 400, {}, "BadDigest", false, &shape);
        else write_answer(stream, index, behaviour.status, behaviour.headers, "", false, &shape);
      } else if (!sends_body && answer) {
        if (answer->stall && !wait_released(fd)) break;
        write_answer(stream, index, answer->status, answer->headers, answer->body, record_of.method == "HEAD",
                     &*answer);
        // The announced length may not have been met, so the client would take another answer on
        // this connection for the rest of this body.
        if (answer->truncate_after) break;
      } else {
        // Drain whatever body came and answer 404.
        std::string ignored;
        // A default behaviour, so the configured stall and delay do not apply here. Body bytes
        // left unread would be parsed as the next request.
        UploadBehaviour plain;
        if (!read_upload(stream, buffer, parser, index, plain, ignored)) break;
        write_answer(stream, index, 404, {}, "Not Found", false, nullptr);
      }
      if (!request.keep_alive()) break;
    }
    // Reached on every way out of the loop, a failed handshake included. The descriptor leaves
    // open_sockets and is closed under one lock, so the destructor cannot shut down a number the
    // system has reused.
    std::lock_guard hold(mutex);
    open_sockets.erase(fd);
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
    for (const auto index : mine) seen[index].closed = true;
    changed.notify_all();
  }
};

TestHttpsServer::TestHttpsServer(const std::filesystem::path& folder,
                                 std::shared_ptr<const TestCertificateAuthority> authority)
    : impl_(std::make_unique<Impl>()),
      authority_(authority ? std::move(authority) : std::make_shared<TestCertificateAuthority>(folder)) {
  impl_->tls.use_certificate_chain(asio::buffer(authority_->server_chain_pem()));
  impl_->tls.use_private_key(asio::buffer(authority_->server_key_pem()), ssl::context::pem);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  // A small receive window, so a client that sends faster than the store
  // reads is held back the way a slow network holds it back.
  impl_->acceptor.set_option(asio::socket_base::receive_buffer_size(16384));
  impl_->acceptor.bind(endpoint);
  // Accepted sockets inherit the receive buffer size, so it is set before listening starts.
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Started last, since the loop uses tls and acceptor without a lock.
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

// The order matters: stopping is set and the sockets are shut down, then the waiters and the
// accept call are woken. The accept thread is joined before connections is emptied, so no thread
// can be added after that.
TestHttpsServer::~TestHttpsServer() {
  {
    std::lock_guard hold(impl_->mutex);
    impl_->stopping = true;
    for (int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  // Wakes the accept call with a connection of our own.
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  impl_->accept_thread.join();
  std::vector<std::thread> running;
  {
    std::lock_guard hold(impl_->mutex);
    running.swap(impl_->connections);
  }
  // Joined without holding the mutex, which serve takes on its way out.
  for (auto& t : running) t.join();
}

std::string TestHttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TestHttpsServer::serve(const std::string& path, FileAnswer answer) {
  std::lock_guard hold(impl_->mutex);
  impl_->files[path] = std::move(answer);
}

void TestHttpsServer::accept_uploads(const std::string& prefix) {
  std::lock_guard hold(impl_->mutex);
  impl_->upload_prefix = prefix;
}

void TestHttpsServer::set_upload_behaviour(UploadBehaviour behaviour) {
  std::lock_guard hold(impl_->mutex);
  impl_->upload = std::move(behaviour);
  // A release stays in force until this line clears it; only then do new stalls hold again.
  impl_->released = false;
}

void TestHttpsServer::release() {
  {
    std::lock_guard hold(impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all();
}

std::vector<RecordedRequest> TestHttpsServer::requests() const {
  std::lock_guard hold(impl_->mutex);
  return impl_->seen;
}

bool TestHttpsServer::wait_for(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock hold(impl_->mutex);
  // `done` runs with the mutex held, so it must not call back into requests() or release(). It is
  // tested once before any waiting, and false means the timeout passed.
  return impl_->changed.wait_for(hold, timeout, [&] { return done(impl_->seen); });
}

}  // namespace lumivora_test
