/*
 * Lets one process per user hold a Unix socket and passes later launches' arguments to it.
 * acquire() first tries to reach a listener and binds the socket only when there is none, so a
 * launch ends up as either sender or owner. The owner then calls start(), whose thread reads one
 * client at a time, acknowledges it and runs the callback. stop() ends that thread before the
 * destructor closes the descriptor and removes the socket file.
 */
#include "shell/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/known_folders.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::shell {

using models::fail;
namespace {

// The path must fit with its closing NUL: Linux gives sun_path 108 bytes, so 107 characters is the
// longest accepted. A longer one is refused, since a shortened path would name a different socket.
bool fill_address(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// send() may take only part of the data, so the loop moves on by what was taken. MSG_NOSIGNAL
// makes a closed peer an error here instead of a SIGPIPE that would end the process.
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

// Ends when the peer shuts down its sending side, or on an error or timeout, and returns what has
// arrived by then.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Tested after appending, so the result can pass 16 MiB by at most one buffer of 4096 bytes.
    if (out.size() > (16u << 20)) break;  // a hand-over is small; refuse floods
  }
  return out;
}

constexpr timeval kHandOverPatience{10, 0};  // a running instance that never takes the arguments

// The limit holds for each single send or receive, not for the whole exchange.
void set_patience(int fd, const timeval& patience) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

std::string os_text(int err) { return std::strerror(err); }

enum class Reach { Nobody, Stale, HandedOver };

// Hands the arguments to the instance listening on `path`, when there is one
// of this user. Nobody: no socket; Stale: a socket of this user that no one
// listens on (left by a crash).
Outcome<Reach> hand_over_to_running(const sockaddr_un& addr, const std::string& path, const HandOver& mine) {
  // lstat, so a symbolic link at `path` is judged by its own owner, not its target's.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Reach::Nobody;
    return fail("cannot read the single-instance socket " + path + ": " + os_text(errno));
  }
  if (st.st_uid != ::getuid()) return fail("the single-instance socket " + path + " belongs to another user");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot create a socket: " + os_text(errno));
  // Set before connect(), because on Linux the send timeout also bounds a connect that waits on a
  // full queue.
  set_patience(fd, kHandOverPatience);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, as close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    // The socket file went away after the lstat above.
    if (err == ENOENT) return Reach::Nobody;
    if (err == ECONNREFUSED) return Reach::Stale;
    return fail("cannot reach the running instance at " + path + ": " + os_text(err));
  }
  // Nothing is sent to a listener of another user.
  if (!peer_is_this_user(fd)) {
    ::close(fd);
    return fail("the single-instance socket " + path +
                " is held by another user's program; the arguments were not handed over");
  }
  const std::string bytes = encode_hand_over(mine);
  // The sending side is shut before waiting for the answer: the receiver reads to the end of the
  // stream, so without it both ends would wait until a timeout.
  bool ok = write_all(fd, bytes.data(), bytes.size());
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  ok = ok && ::recv(fd, &ack, 1, 0) == 1;  // the first instance has taken it
  ::close(fd);
  if (!ok) return fail("the running instance did not take the arguments (" + path + ")");
  return Reach::HandedOver;
}

// `folder` as a folder of this user that no one else may enter; `narrow`
// takes away what others may do with it.
Outcome<void> private_folder(const std::string& folder, bool narrow) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail("cannot read " + folder + ": " + os_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(folder + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(folder + " belongs to another user");
  // 077 covers the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is narrowed
  // or refused.
  if ((st.st_mode & 077) == 0) return {};
  if (!narrow) return fail(folder + " is open to other users");
  if (::chmod(folder.c_str(), 0700) != 0) return fail("cannot close " + folder + ": " + os_text(errno));
  return {};
}

}  // namespace

Outcome<std::string> single_instance_socket_path(const std::string& identifier) {
  // A runtime folder that fails the check is not an error; the cache folder is used instead.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    if (private_folder(runtime, false)) return std::string(runtime) + "/" + identifier + ".sock";
  auto folders = LUMIVORA_TRY(platform::known_folders());
  const std::string folder = folders.app_cache + "/run";
  std::error_code ec;
  std::filesystem::create_directories(folders.app_cache, ec);
  // An existing entry is accepted here because private_folder() then checks its type, owner and
  // mode.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot make " + folder + ": " + os_text(errno));
  LUMIVORA_TRY(private_folder(folder, true));
  return folder + "/instance.sock";
}

// Each field has its own NUL, so empty arguments survive: cwd "/tmp" with "app" and "" becomes
// "/tmp\0app\0\0".
std::string encode_hand_over(const HandOver& h) {
  std::string out = h.cwd;
  out.push_back('\0');
  for (const auto& a : h.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

// Reads those 10 bytes from starts 0, 5 and 9, giving "/tmp", "app" and "", and stops at 10. A
// last field without a NUL runs to the end; empty input gives an empty HandOver.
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

Outcome<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& socket_path, const HandOver& mine,
                                                                 bool& handed_over) {
  handed_over = false;
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return fail("the single-instance socket path is too long");
  // The second round is for a launch that loses the race to bind: it gets EADDRINUSE and goes back
  // to hand over to the winner.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reached = LUMIVORA_TRY(hand_over_to_running(addr, socket_path, mine));
    if (reached == Reach::HandedOver) {
      handed_over = true;
      return nullptr;
    }
    // A leftover socket file would make bind() fail with EADDRINUSE even though no one listens.
    if (reached == Reach::Stale) ::unlink(socket_path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("cannot create a socket: " + os_text(errno));
    const mode_t old = ::umask(0077);  // only this user may hand over
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    // The object now owns the descriptor and the file. Clients that connect before start() wait in
    // the listen queue, within their own patience.
    if (bound && ::listen(fd, 16) == 0) return std::unique_ptr<SingleInstance>(new SingleInstance(fd, socket_path));
    const int err = errno;
    ::close(fd);
    // Another launch bound it in between: hand over to that one.
    if (err != EADDRINUSE) return fail("cannot listen for a second launch: " + os_text(err));
  }
  return fail("cannot take the single-instance socket " + socket_path);
}

// Call at most once. The callback runs on this thread, so the next client waits until it returns.
void SingleInstance::start(std::function<void(HandOver)> on_hand_over) {
  thread_ = std::thread([this, on_hand_over = std::move(on_hand_over)] {
    while (!stopping_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // After stop() the failed accept ends the loop; an interrupted call or a client that gave
        // up is simply skipped.
        if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) break;
        continue;
      }
      if (peer_is_this_user(client)) {
        set_patience(client, kHandOverPatience);
        HandOver h = decode_hand_over(read_all(client));
        // Sent before the callback, so the second launch can end without waiting for it; the byte
        // means read, not acted on.
        const char ack = 1;
        write_all(client, &ack, 1);
        on_hand_over(std::move(h));
      }
      ::close(client);
    }
  });
}

// The exchange makes later calls return at once. The shutdown wakes a blocked accept4(), and the
// join waits for a client being served, so don't call this from the callback.
void SingleInstance::stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

// The descriptor is closed only after the thread has ended, so accept4() can't run on a number
// that has been reused.
SingleInstance::~SingleInstance() {
  stop();
  ::close(fd_);
  ::unlink(path_.c_str());
}

}  // namespace lumivora::shell
