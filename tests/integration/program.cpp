/*
 * Runs the real program as a child process with its data, cache and settings under a temporary
 * folder, and talks to it over loopback sockets. The Program constructor forks, executes the
 * binary and reads the page address from the child's standard output; the port and token in that
 * address serve the requests that follow. Each request opens its own connection and reads until it
 * closes, while an EventStream keeps one connection open and cuts the arriving bytes into events.
 * The exit status is collected once and kept, so terminate and wait can be repeated. Further
 * helpers count a process's descriptors, sockets and threads through /proc.
 */
#include "program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace lumivora::testing {
namespace fs = std::filesystem;

std::string program_path() { return std::string(LUMIVORA_BINARY_DIR) + "/src/app/lumivora"; }

// mkdtemp creates the folder and writes the chosen name over the X characters, so the pattern has
// to be a writable string and is the real path afterwards.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lumivora-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code form keeps a failed removal from throwing out of a destructor, which would end
// the test process.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The name may hold subfolders, which are made first. The stream is a temporary, so the contents
// are flushed and the file closed before the path is returned.
std::string TempDir::file(const std::string& name, const std::string& contents) const {
  const auto p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contents;
  return p.string();
}

namespace {

// Reads one byte at a time so that nothing after the newline is taken from the pipe. On timeout or
// end of input it returns what it has so far, so the caller must check the text. Polling in steps
// of 100 ms keeps the deadline in view while no data comes.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

int connect_loopback(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the program");
  }
  return fd;
}

// send may take just a part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the program into an error here; without it SIGPIPE would end the test process.
void send_all(int fd, std::string_view data, int flags = 0) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | flags);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits the answer at the first blank line. Header names are stored in lower case, so look them
// up that way; a repeated header keeps its last value. In "HTTP/1.1 200 OK" the code starts at
// position 9, after "HTTP/1.1 ", and reads as 200.
HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer a;
  const auto head_end = raw.find("\r\n\r\n");
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // No status line (the connection closed without an answer) reads as status 0.
  a.status = line.starts_with("HTTP/") && line.size() >= 12 ? std::stoi(line.substr(9, 3)) : 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    a.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
  }
  a.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  return a;
}

}  // namespace

Program::Program(const TempDir& home, Options options) {
  err_path_ = home.path() + "/stderr-" + std::to_string(std::rand()) + ".txt";
  int out[2];
  // O_CLOEXEC closes both pipe ends when the program is executed. The copy dup2 makes at
  // descriptor 1 does not carry the flag, so standard output stays connected.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    fs::create_directories(home.path() + "/run");
    setenv("XDG_RUNTIME_DIR", (home.path() + "/run").c_str(), 1);
    setenv("LUMIVORA_TEST_OPENER_LOG", (home.path() + "/opener.log").c_str(), 1);
    // Set after the defaults and with overwriting on, so a test can replace any of the variables
    // above.
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    // A child that cannot be set up leaves through _exit, which skips the exit handlers and
    // buffered output copied from the test process. The parent sees this as exit status 127.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    if (options.process_group >= 0 && setpgid(0, options.process_group) != 0) _exit(127);
    if (options.descriptor_limit) {
      const rlimit limit{options.descriptor_limit, options.descriptor_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    std::vector<std::string> args{options.binary.empty() ? program_path() : options.binary};
    args.insert(args.end(), options.args.begin(), options.args.end());
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged until execv. The closing null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  // With the parent's copy of the write end closed, the pipe ends when the child does, and
  // read_line returns at once instead of waiting out its time.
  out_fd_ = out[0];
  if (!options.read_url) return;
  url_ = read_line(out_fd_, std::chrono::seconds(120));
  const auto t = url_.find("?t=");
  const auto colon = url_.rfind(':', t);
  if (t == std::string::npos || colon == std::string::npos) {
    // It ended, or closed its output, before its address: say how, and leave nothing running
    // (a constructor that throws runs no destructor).
    const int status = wait(std::chrono::seconds(5));
    ::close(out_fd_);
    out_fd_ = -1;
    throw std::runtime_error("no page address: \"" + url_ + "\" (exit status " + std::to_string(status) +
                             "), its errors: " + stderr_text());
  }
  token_ = url_.substr(t + 3);
  port_ = static_cast<unsigned short>(std::stoi(url_.substr(colon + 1)));
}

Program::~Program() {
  terminate();
  wait();
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Once the child has been collected its number may belong to another process, so a kept status
// stops the signal. The check for a positive pid matters too, since kill treats zero and negative
// numbers as groups of processes.
void Program::terminate() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

// The condition is tested before the deadline, so it runs at least once even with a limit of zero,
// and once more after the last sleep.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Returns the kept status if the child was already collected, since waitpid can collect it just
// once. A child still running at the timeout is killed and reported as -1, and later calls return
// -1 as well.
int Program::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  const bool ended = poll_until(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // An exit code is kept as it is; death by a signal becomes 128 plus its number, so
        // SIGTERM, which is 15, gives 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  if (ended) return *status_;
  ::kill(pid_, SIGKILL);
  // This waitpid blocks until the killed child is collected, so that no zombie stays behind; its
  // real status gives way to -1.
  int status = 0;
  waitpid(pid_, &status, 0);
  status_ = -1;
  return -1;
}

std::string Program::stderr_text() const {
  std::ifstream in(err_path_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Connection: close header makes the program end the connection after its answer, so reading
// until recv gives nothing more collects the whole of it. The Host header is filled in unless the
// caller gave one, in whatever letter case.
HttpAnswer Program::request(const std::string& method, const std::string& target,
                            const std::map<std::string, std::string>& headers, const std::string& body) const {
  const int fd = connect_loopback(port_);
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : headers) {
    raw += k + ": " + v + "\r\n";
    has_host = has_host || lower(k) == "host";
  }
  if (!has_host) raw += "Host: " + host() + "\r\n";
  raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  // The body goes out from where it is: bodies of many megabytes are not copied behind the head.
  send_all(fd, raw, body.empty() ? 0 : MSG_MORE);
  // MSG_MORE on the head lets the kernel send it together with the start of this body. For an
  // empty body the flag is left out, since no data would follow to push the head on its way.
  send_all(fd, body);
  std::string answer;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return parse_answer(answer);
}

// Sends the bytes exactly as given, with no header added. Reading goes on until the program closes
// the connection or 30 seconds pass without data. Fewer than 12 bytes cannot hold a status code
// and give a default answer.
HttpAnswer Program::raw(const std::string& bytes) const {
  const int fd = connect_loopback(port_);
  const timeval patience{30, 0};  // a program that never answers fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  send_all(fd, bytes);
  std::string answer;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (answer.size() < 12) return {};
  return parse_answer(answer);
}

// Gives -1 instead of throwing, for callers that treat a refused connection as a result. On
// success the caller owns the descriptor and must close it.
int connect_to(unsigned short port) {
  try {
    return connect_loopback(port);
  } catch (const std::runtime_error&) {
    return -1;
  }
}

std::size_t open_descriptors(int pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

namespace {

// Inodes of the TCP sockets (v4 and v6) in the process's network namespace whose
// remote port is one of `ports`.
std::set<std::string> socket_inodes_with_peer(int pid, const std::vector<unsigned short>& ports) {
  std::set<std::string> inodes;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // Each queue pair and timer pair is joined by a colon without a space, so it reads as a
      // single word. The remote field is hexadecimal: a port written 1F90 is 8080. Inode 0 marks a
      // socket that no process holds any more, and is skipped below.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = remote.rfind(':');
      if (colon == std::string::npos || inode.empty() || inode == "0") continue;
      const auto port = static_cast<unsigned short>(std::stoul(remote.substr(colon + 1), nullptr, 16));
      if (std::find(ports.begin(), ports.end(), port) != ports.end()) inodes.insert(inode);
    }
  }
  return inodes;
}

}  // namespace

// The client ports are the remote ports seen from the program. The socket tables cover the whole
// network namespace, so the inodes found there are matched with this process's own descriptors,
// which leaves out the client's end and other processes.
std::size_t sockets_serving(int pid, const std::vector<unsigned short>& client_ports) {
  const auto inodes = socket_inodes_with_peer(pid, client_ports);
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code per link, so a descriptor closed between listing and reading is
    // skipped without ending the loop.
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    // A link reads like "socket:[12345]": 8 characters stand before the number and 1 after it, so
    // of these 14 characters substr(8, 5) gives "12345".
    if (!link_ec && target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) ++n;
  }
  return n;
}

std::size_t thread_count(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

// Extra headers replace the default ones of the same name. The map compares letter case, so
// "origin" would be sent beside "Origin" instead of replacing it.
HttpAnswer Program::invoke(const std::string& name, const std::string& json,
                           const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> headers{
      {"X-Lumivora-Token", token_}, {"Origin", origin()}, {"Content-Type", "application/json"}};
  for (const auto& [k, v] : extra) headers[k] = v;
  return request("POST", "/ipc/" + name, headers, json);
}

HttpAnswer Program::invoke_bytes(const std::string& name, const std::string& bytes,
                                 const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> headers{
      {"X-Lumivora-Token", token_}, {"Origin", origin()}, {"Content-Type", "application/octet-stream"}};
  for (const auto& [k, v] : extra) headers[k] = v;
  return request("POST", "/ipc/" + name, headers, bytes);
}

EventStream::EventStream(const Program& program) {
  fd_ = connect_loopback(program.port());
  send_all(fd_, "GET /events?t=" + program.token() + " HTTP/1.1\r\nHost: " + program.host() + "\r\n\r\n");
  // The stream is open once its header has arrived.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (buffer_.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
  const auto end = buffer_.find("\r\n\r\n");
  if (end == std::string::npos || buffer_.compare(0, 12, "HTTP/1.1 200") != 0)
    throw std::runtime_error("the event stream did not open");
  // Just the head is cut off: events that arrived in the same read stay in the buffer for next().
  buffer_.erase(0, end + 4);
}

// The program sees this port as the remote one, which is the form sockets_serving expects. A
// failed lookup gives 0.
unsigned short EventStream::local_port() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

EventStream::~EventStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Events with other names that come before the wanted one are removed and lost, so ask for events
// in the order they are sent. Buffered events are looked through before the deadline is checked,
// so even a zero timeout finds one that has already arrived. A timeout and a closed stream both
// give nullopt.
std::optional<std::string> EventStream::next(const std::string& name, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::size_t end;
    // A blank line ends an event; a block without one yet stays in the buffer until more bytes
    // arrive. Several data lines in one block are joined with newlines.
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
      const std::string block = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      std::istringstream lines(block);
      std::string line, event, data;
      while (std::getline(lines, line)) {
        if (line.starts_with("event: ")) event = line.substr(7);
        else if (line.starts_with("data: ")) data += (data.empty() ? "" : "\n") + line.substr(6);
      }
      if (event == name) return data;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace lumivora::testing
