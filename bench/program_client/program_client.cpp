/*
 * Launches the program under test as a child process and speaks plain HTTP/1.1 to it over
 * loopback. `Program::start` must come first: it reads the port and token from the first line the
 * child prints, and the request builders put both into the text they return. A `Connection` made
 * with that port sends the text and cuts answers out of `buffer_`, which carries surplus bytes
 * from one read to the next and is emptied whenever the socket is dropped.
 */
#include "program_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace bench {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset.
std::string built_program() {
  const char* other = std::getenv("LUMIVORA_BENCH_PROGRAM");
  return other && *other ? other : std::string(LUMIVORA_BINARY_DIR) + "/src/app/lumivora";
}

// The second attempt covers a kept-alive socket that the server closed between requests, which
// shows only when the write or read fails. A request whose answer was lost is therefore sent
// again, so it may reach the server twice.
std::optional<Answer> Connection::send(std::string_view head, std::string_view body) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !open()) return std::nullopt;
    if (write_all(head) && write_all(body)) {
      if (auto answer = read_answer()) {
        if (answer->closed) drop();
        return answer;
      }
    }
    drop();
  }
  return std::nullopt;
}

bool Connection::open() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Head and body go out in separate sends; without TCP_NODELAY the kernel could hold a small body
  // back until the head is acknowledged.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The limit applies to each recv, not to the whole answer. When it expires recv fails, and
  // `fill` reports that just like a closed connection.
  const timeval patience{patience_, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  drop();
  return false;
}

// Clearing the buffer matters as much as closing the socket: bytes left from the old connection
// would be parsed as the start of the next answer. Calling it again does no harm, since `fd_` is
// then -1.
void Connection::drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool Connection::write_all(std::string_view data) {
  std::size_t at = 0;
  while (at < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error, where SIGPIPE would end the bench.
    const ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool Connection::fill() {
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<Answer> Connection::read_answer() {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  Answer answer;
  const std::string head = buffer_.substr(0, end);
  // In "HTTP/1.1 200" the code starts at offset 9 and ends at 12, so a shorter head holds no full
  // status.
  if (head.size() < 12) return std::nullopt;
  answer.status = std::atoi(head.c_str() + 9);
  // Header names are case-insensitive, so the search runs on a lowered copy. "\r\ncontent-length:"
  // is 17 characters, and strtoull skips the space after it.
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::optional<std::size_t> length;
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
  answer.closed = lower.find("\r\nconnection: close") != std::string::npos || !head.starts_with("HTTP/1.1");
  buffer_.erase(0, end + 4);
  // Without a length only the end of the connection marks the end of the body, so the socket
  // cannot be used again and `closed` makes `send` drop it.
  if (!length) {  // read to the end
    while (fill()) {}
    answer.body = std::move(buffer_);
    buffer_.clear();
    answer.closed = true;
    return answer;
  }
  while (buffer_.size() < *length)
    if (!fill()) return std::nullopt;
  answer.body = buffer_.substr(0, *length);
  // Bytes beyond this body stay for the next answer.
  buffer_.erase(0, *length);
  return answer;
}

namespace {

// Stops at the newline or at the end of the pipe, so a child that dies before printing yields an
// incomplete line rather than a hang.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

Program Program::start(const std::string& program, const std::string& home,
                       const std::optional<std::string>& window_script) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  Program p;
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    for (const char* d : {"data", "cache", "config", "run"}) fs::create_directories(home + "/" + d);
    fs::permissions(home + "/run", fs::perms::owner_all);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("LUMIVORA_TEST_DIALOG_ANSWERS", (home + "/answers.txt").c_str(), 1);
    if (window_script) {
      setenv("LUMIVORA_PRINT_PAGE_URL", "1", 1);
      setenv("LUMIVORA_TEST_WINDOW_SCRIPT", window_script->c_str(), 1);
      // Xvfb has no GL and the bench runs as root, where the web process sandbox cannot start.
      setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
      setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
      setenv("GDK_BACKEND", "x11", 1);
      ::execl(program.c_str(), program.c_str(), nullptr);
    } else {
      ::execl(program.c_str(), program.c_str(), "--headless", nullptr);
    }
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  ::close(out[1]);
  // The parent's copy of the write end has to be closed by now, or this read would never see the
  // end of the pipe if the child died.
  const std::string url = read_line(out[0]);
  ::close(out[0]);
  const auto t = url.find("?t=");
  const auto colon = url.rfind(':', t);
  if (t == std::string::npos || colon == std::string::npos) throw std::runtime_error("no page address: " + url);
  p.token = url.substr(t + 3);
  p.port = static_cast<unsigned short>(std::stoi(url.substr(colon + 1)));
  return p;
}

// Returns the raw waitpid status: 0 is a clean exit, anything else needs WIFEXITED and its kin.
// The wait has no time limit.
int Program::stop() {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::string Program::origin() const { return "http://lumivora-app.localhost:" + std::to_string(port); }

std::string Program::command(const std::string& name, const std::string& json) const {
  return "POST /ipc/" + name + " HTTP/1.1\r\nHost: lumivora-app.localhost:" + std::to_string(port) +
         "\r\nOrigin: " + origin() + "\r\nX-Lumivora-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// The address must contain the photo host, with a path after any port. A port in it is discarded
// for this program's own: ":5000/a/b" becomes "/a/b".
std::string Program::photo_request(const std::string& url) const {
  // "http://lumivora-photo.localhost[:port]/path" as the page maps it.
  const std::string host = "lumivora-photo.localhost";
  auto rest = url.substr(url.find(host) + host.size());
  if (rest.starts_with(":")) rest = rest.substr(rest.find('/'));
  return "GET " + rest + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nX-Lumivora-Token: " + token +
         "\r\n\r\n";
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ten values with q = 0.5 give index 5, the sixth smallest; q = 1 gives index 10, which is
  // clamped to 9.
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// The body is not appended here; pass it as the second argument of `Connection::send`, with
// exactly `bytes` bytes, or the server will misjudge where the request ends.
std::string Program::raw_command_head(const std::string& name, std::size_t bytes,
                                      const std::vector<std::pair<std::string, std::string>>& headers) const {
  std::string head = "POST /ipc/" + name + " HTTP/1.1\r\nHost: lumivora-app.localhost:" + std::to_string(port) +
                     "\r\nOrigin: " + origin() + "\r\nX-Lumivora-Token: " + token +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bytes) + "\r\n";
  for (const auto& [key, value] : headers) head += key + ": " + value + "\r\n";
  return head + "\r\n";
}

}  // namespace bench
