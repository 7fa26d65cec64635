// The loopback server under many clients: requests per second and latency of
// the photo list and of thumbnail fetches with 200 concurrent keep-alive
// clients, and the descriptors and threads the program holds during the load
// and after the clients have gone.
//
//   front_door_bench [--program PATH] [--clients N] [--seconds S] [--photos N]
//
// PATH defaults to this build's program; give another build's program to
// compare (the same library and load are made for each run).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::string program = std::string(LUMIVORA_BINARY_DIR) + "/src/app/lumivora";
  int clients = 200;
  int seconds = 10;
  int photos = 200;
};

struct Answer {
  int status = 0;
  std::string body;
  bool closed = false;  // the server ends the connection after it
};

// One keep-alive HTTP/1.1 connection to 127.0.0.1 that reconnects when the
// server closes it.
class Connection {
 public:
  explicit Connection(unsigned short port) : port_(port) {}
  ~Connection() { drop(); }

  std::optional<Answer> send(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !open()) return std::nullopt;
      if (write_all(request)) {
        if (auto answer = read_answer()) {
          if (answer->closed) drop();
          return answer;
        }
      }
      drop();
    }
    return std::nullopt;
  }

 private:
  bool open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const timeval patience{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    drop();
    return false;
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  bool write_all(const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<Answer> read_answer() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    Answer answer;
    const std::string head = buffer_.substr(0, end);
    if (head.size() < 12) return std::nullopt;
    answer.status = std::atoi(head.c_str() + 9);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::optional<std::size_t> length;
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
    answer.closed = lower.find("\r\nconnection: close") != std::string::npos || !head.starts_with("HTTP/1.1");
    buffer_.erase(0, end + 4);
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
    buffer_.erase(0, *length);
    return answer;
  }

  unsigned short port_;
  int fd_ = -1;
  std::string buffer_;
};

struct Program {
  pid_t pid = -1;
  unsigned short port = 0;
  std::string token;
};

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

Program start(const Options& options, const std::string& home) {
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
    ::execl(options.program.c_str(), options.program.c_str(), "--headless", nullptr);
    _exit(127);
  }
  ::close(out[1]);
  const std::string url = read_line(out[0]);
  ::close(out[0]);
  const auto t = url.find("?t=");
  const auto colon = url.rfind(':', t);
  if (t == std::string::npos || colon == std::string::npos) throw std::runtime_error("no page address: " + url);
  p.token = url.substr(t + 3);
  p.port = static_cast<unsigned short>(std::stoi(url.substr(colon + 1)));
  return p;
}

std::string command(const Program& p, const std::string& name, const std::string& json) {
  const std::string origin = "http://lumivora-app.localhost:" + std::to_string(p.port);
  return "POST /ipc/" + name + " HTTP/1.1\r\nHost: lumivora-app.localhost:" + std::to_string(p.port) +
         "\r\nOrigin: " + origin + "\r\nX-Lumivora-Token: " + p.token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

std::string fetch(const Program& p, const std::string& url) {
  // "http://lumivora-photo.localhost[:port]/path" as the page maps it.
  const std::string host = "lumivora-photo.localhost";
  auto rest = url.substr(url.find(host) + host.size());
  if (rest.starts_with(":")) rest = rest.substr(rest.find('/'));
  return "GET " + rest + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(p.port) +
         "\r\nX-Lumivora-Token: " + p.token + "\r\n\r\n";
}

std::vector<std::string> thumbnail_urls(const std::string& list_json) {
  std::vector<std::string> urls;
  const std::string key = "\"thumbnailUrl\":\"";
  for (std::size_t at = list_json.find(key); at != std::string::npos; at = list_json.find(key, at)) {
    at += key.size();
    urls.push_back(list_json.substr(at, list_json.find('"', at) - at));
  }
  return urls;
}

std::size_t count_entries(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

std::size_t threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

struct Held {
  std::size_t descriptors = 0, threads = 0;
};
Held held_by(pid_t pid) { return {count_entries("/proc/" + std::to_string(pid) + "/fd"), threads_of(pid)}; }

struct Result {
  std::size_t requests = 0, failures = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
  Held most, after;
};

// `clients` threads each send `make(i)` over their own connection for `seconds`.
Result load(const Program& p, const Options& options, const std::function<std::string(std::size_t)>& make) {
  Result result;
  std::atomic<bool> stop{false};
  std::mutex merge;
  std::vector<std::thread> clients;
  const auto began = Clock::now();
  for (int c = 0; c < options.clients; ++c)
    clients.emplace_back([&, c] {
      Connection connection(p.port);
      std::vector<double> mine;
      std::size_t failures = 0;
      for (std::size_t i = static_cast<std::size_t>(c); !stop; i += static_cast<std::size_t>(options.clients)) {
        const auto sent = Clock::now();
        auto answer = connection.send(make(i));
        if (!answer || answer->status != 200) {
          ++failures;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      std::lock_guard lock(merge);
      result.latencies_ms.insert(result.latencies_ms.end(), mine.begin(), mine.end());
      result.failures += failures;
    });
  const auto end = began + std::chrono::seconds(options.seconds);
  while (Clock::now() < end) {
    const Held now = held_by(p.pid);
    result.most.descriptors = std::max(result.most.descriptors, now.descriptors);
    result.most.threads = std::max(result.most.threads, now.threads);
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (auto& t : clients) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  result.requests = result.latencies_ms.size();
  // What the program keeps once the clients have gone.
  std::this_thread::sleep_for(2s);
  result.after = held_by(p.pid);
  return result;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void report(const char* name, const Result& r) {
  std::printf("%-12s %9zu req %6zu failed %9.0f req/s  p50 %8.2f ms  p99 %8.2f ms  during: %5zu fds %4zu threads  "
              "after: %5zu fds %4zu threads\n",
              name, r.requests, r.failures, static_cast<double>(r.requests) / r.seconds, percentile(r.latencies_ms, 0.5),
              percentile(r.latencies_ms, 0.99), r.most.descriptors, r.most.threads, r.after.descriptors,
              r.after.threads);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--program") o.program = value;
    else if (key == "--clients") o.clients = std::stoi(value);
    else if (key == "--seconds") o.seconds = std::stoi(value);
    else if (key == "--photos") o.photos = std::stoi(value);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);

  char pattern[] = "/tmp/lumivora-front-door-bench-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  const std::string folder = home + "/Photos";
  fs::create_directories(folder);
  const std::string sample = home + "/sample.jpg";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=2048x1024 -frames:v 1 '" + sample + "' </dev/null";
  if (std::system(make.c_str()) != 0) {
    std::cerr << "ffmpeg could not make the sample photo\n";
    return 1;
  }
  for (int i = 0; i < options.photos; ++i) fs::copy_file(sample, folder + "/" + std::to_string(i) + ".jpg");
  std::ofstream(home + "/answers.txt") << folder << "\n";

  Program p = start(options, home);
  Connection setup(p.port);
  const auto added = setup.send(command(p, "library_add_root", "{}"));
  if (!added || added->status != 200) {
    std::cerr << "library_add_root failed: " << (added ? added->body : "no answer") << "\n";
    return 1;
  }
  // The library is ready once every photo is listed and its thumbnail is served.
  const std::string list = command(p, "photo_list", "{\"query\":{\"limit\":50,\"sort\":\"captured-desc\"}}");
  const std::string list_all =
      command(p, "photo_list", "{\"query\":{\"limit\":" + std::to_string(options.photos) + "}}");
  std::vector<std::string> urls;
  const auto ready_by = Clock::now() + 600s;
  while (Clock::now() < ready_by) {
    auto page = setup.send(list_all);
    urls = page ? thumbnail_urls(page->body) : std::vector<std::string>{};
    if (urls.size() == static_cast<std::size_t>(options.photos)) {
      auto last = setup.send(fetch(p, urls.back()));
      auto first = setup.send(fetch(p, urls.front()));
      if (last && last->status == 200 && first && first->status == 200) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  if (urls.size() != static_cast<std::size_t>(options.photos)) {
    std::cerr << "the library did not become ready\n";
    return 1;
  }
  const Held idle = held_by(p.pid);
  std::printf("%s\n%d clients, %d s per load, %d photos; idle: %zu fds %zu threads\n", options.program.c_str(),
              options.clients, options.seconds, options.photos, idle.descriptors, idle.threads);
  report("photo_list", load(p, options, [&](std::size_t) { return list; }));
  std::vector<std::string> fetches;
  for (const auto& url : urls) fetches.push_back(fetch(p, url));
  report("thumbnails", load(p, options, [&](std::size_t i) { return fetches[i % fetches.size()]; }));

  ::kill(p.pid, SIGTERM);
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  fs::remove_all(home);
  return 0;
}
