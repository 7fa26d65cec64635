#include "append_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace lumivora::page_extension {
namespace {

// A head longer than this is not the front door's.
constexpr std::size_t kMaxReplyHead = 32 * 1024;
constexpr std::uint64_t kMaxReplyBody = 1 << 20;

// The head and the body in as few calls as the socket takes them.
bool send_request(int fd, const std::string& head, const std::uint8_t* body, std::size_t size) {
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<std::uint8_t*>(body), size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  for (std::size_t left = head.size() + size; left > 0;) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left -= static_cast<std::size_t>(n);
    // Step past what went: whole parts first, then into the part it stopped in.
    for (auto done = static_cast<std::size_t>(n); done > 0;) {
      const std::size_t step = std::min(done, message.msg_iov->iov_len);
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + step;
      message.msg_iov->iov_len -= step;
      done -= step;
      if (message.msg_iov->iov_len == 0 && message.msg_iovlen > 1) {
        ++message.msg_iov;
        --message.msg_iovlen;
      }
    }
  }
  return true;
}

// Reads at least one byte more into `into`; false at the end of the stream or on an error.
bool read_more(int fd, std::string& into) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace

AppendSender::AppendSender(FrontDoor door, int connections) : door_(std::move(door)) {
  for (int i = 0; i < connections; ++i) threads_.emplace_back([this] { run(); });
}

AppendSender::~AppendSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void AppendSender::send(Batch batch) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(batch));
  }
  wake_.notify_one();
}

void AppendSender::run() {
  DoorConnection connection(door_);
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    AppendReply reply = connection.exchange(batch);
    batch.answered(std::move(reply));
  }
}

AppendReply DoorConnection::exchange(const Batch& batch) {
  const auto head = append_head(door_, batch.id, batch.frames, batch.at, batch.size);
  if (!head) return {};
  // A kept-alive connection the server closed while idle fails before any answer: the batch
  // never reached the command, so it goes once more on a new connection.
  bool retry = false;
  AppendReply reply = exchange_once(*head, batch, retry);
  if (retry) reply = exchange_once(*head, batch, retry);
  return reply;
}

AppendReply DoorConnection::exchange_once(const std::string& head, const Batch& batch, bool& retry) {
  retry = false;
  if (socket_ < 0 && !connect_door()) return {};
  const bool reused = reused_;
  // A refusal may come before the body is all sent (a body over the limit): its answer counts.
  const bool sent = send_request(socket_, head, batch.bytes, batch.size);
  bool keeps = false, nothing = false;
  auto reply = read_reply(keeps, nothing);
  if (!reply || !keeps || !sent) {
    retry = !reply && reused && nothing;
    disconnect();
  } else {
    reused_ = true;
  }
  return reply ? std::move(*reply) : AppendReply{};
}

// One answer: its head, then a body of the declared length or, without one, up to the end.
std::optional<AppendReply> DoorConnection::read_reply(bool& keeps, bool& nothing) {
  std::string in;
  std::size_t head_end = std::string::npos;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxReplyHead || !read_more(socket_, in)) {
      nothing = in.empty();
      return std::nullopt;
    }
  }
  const auto parsed = parse_reply_head(std::string_view(in).substr(0, head_end + 4));
  if (!parsed || (parsed->length && *parsed->length > kMaxReplyBody)) return std::nullopt;
  std::string body = in.substr(head_end + 4);
  while (parsed->length ? body.size() < *parsed->length : body.size() <= kMaxReplyBody) {
    if (read_more(socket_, body)) continue;
    if (parsed->length) return std::nullopt;
    break;
  }
  if (parsed->length) body.resize(*parsed->length);
  keeps = parsed->length && !parsed->closes;
  return AppendReply{parsed->status, std::move(body), parsed->kind};
}

bool DoorConnection::connect_door() {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, door_.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(door_.port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, door_.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(door_.port);
    length = sizeof *v6;
  } else {
    return false;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int done;
  do done = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  while (done < 0 && errno == EINTR);
  if (done < 0) {
    ::close(fd);
    return false;
  }
  socket_ = fd;
  reused_ = false;
  return true;
}

void DoorConnection::disconnect() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  reused_ = false;
}

}  // namespace lumivora::page_extension
