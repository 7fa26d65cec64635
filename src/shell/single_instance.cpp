#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lumivora::shell {
namespace {

bool fill_address(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > (16u << 20)) break;  // a hand-over is small; refuse floods
  }
  return out;
}

// Sends the hand-over to a running instance; false when none answers.
bool hand_over_to_running(const sockaddr_un& addr, const HandOver& mine) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    const std::string bytes = encode_hand_over(mine);
    ok = write_all(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    ok = ok && ::recv(fd, &ack, 1, 0) == 1;  // the first instance has taken it
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string single_instance_socket_path(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/" + identifier + ".sock";
  return (std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()) + ".sock"))
      .string();
}

std::string encode_hand_over(const HandOver& h) {
  std::string out = h.cwd;
  out.push_back('\0');
  for (const auto& a : h.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

HandOver decode_hand_over(const std::string& bytes) {
  HandOver h;
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    std::string part = bytes.substr(start, end - start);
    if (first) h.cwd = std::move(part);
    else h.args.push_back(std::move(part));
    first = false;
    start = end + 1;
  }
  return h;
}

std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::acquire(const std::string& socket_path,
                                                                                     const HandOver& mine,
                                                                                     bool& handed_over) {
  handed_over = false;
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return std::unexpected("the single-instance socket path is too long");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (hand_over_to_running(addr, mine)) {
      handed_over = true;
      return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string("cannot create a socket: ") + std::strerror(errno));
    const mode_t old = ::umask(0077);  // only this user may hand over
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (bound && ::listen(fd, 16) == 0) return std::unique_ptr<SingleInstance>(new SingleInstance(fd, socket_path));
    const int err = errno;
    ::close(fd);
    if (err != EADDRINUSE) return std::unexpected(std::string("cannot listen for a second launch: ") + std::strerror(err));
    // Nobody answered on an existing socket: a stale one from a crash.
    ::unlink(socket_path.c_str());
  }
  return std::unexpected("cannot take the single-instance socket");
}

void SingleInstance::start(std::function<void(HandOver)> on_hand_over) {
  thread_ = std::thread([this, on_hand_over = std::move(on_hand_over)] {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) break;
        continue;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      const bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
      if (same_user) {
        HandOver h = decode_hand_over(read_all(client));
        const char ack = 1;
        write_all(client, &ack, 1);
        on_hand_over(std::move(h));
      }
      ::close(client);
    }
  });
}

void SingleInstance::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

SingleInstance::~SingleInstance() {
  stop();
  ::close(fd_);
  ::unlink(path_.c_str());
}

}  // namespace lumivora::shell
