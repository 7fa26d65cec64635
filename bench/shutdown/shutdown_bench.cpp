// How long a program takes to end after SIGTERM, started in a folder of its
// own: "idle", headless with its page's connections open (the event stream and
// a keep-alive connection that has made a request) and signalled once it has
// answered; "at once", headless and signalled as soon as its first line is out,
// while the start's own work may still run; "window", with its window open on
// $DISPLAY and signalled once the page in it has loaded and gone quiet (skipped
// without a display: run the bench under `xvfb-run -a`). The figure is the
// median of --runs turns (default 9) from the signal to the end of the process;
// --compare adds another build of the program, taken in alternating turns so
// load changes touch both alike.
//   shutdown_bench [--runs N] [--compare PROGRAM]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The page's event stream, open until the program ends it.
int open_event_stream(const bench::Program& p) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(p.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A page that never loads fails the turn instead of holding the bench.
  const timeval patience{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string request = "GET /events HTTP/1.1\r\nHost: lumivora-app.localhost:" + std::to_string(p.port) +
                              "\r\nX-Lumivora-Token: " + p.token + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head.starts_with("HTTP/1.1 200") ? fd : -1;
}

// Reads the event stream until an event of that name; false at its end. What
// came after it stays in `pending` for the next call.
bool next_event(int stream, std::string& pending, std::string_view name) {
  const std::string line = "event: " + std::string(name) + "\n";
  char chunk[4096];
  for (;;) {
    for (std::size_t at = pending.find(line); at != std::string::npos; at = pending.find(line, at + 1))
      if (at == 0 || pending[at - 1] == '\n') {
        pending.erase(0, at + line.size());
        return true;
      }
    const ssize_t n = ::recv(stream, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(n));
  }
}

// Run in the window's page once it has loaded: it says so until the bench
// answers, then stops and says it is quiet.
constexpr const char* kLoadedScript = R"JS((async () => {
  const L = window.__LUMIVORA__;
  let telling = 0;
  await L.listen('bench:seen', () => {
    clearInterval(telling);
    L.emit('probe:quiet', null);
  });
  telling = setInterval(() => L.emit('probe:loaded', null), 100);
  L.emit('probe:loaded', null);
})();)JS";

std::string emit_request(const bench::Program& p, std::string_view event) {
  return "POST /shell/event.emit?event=" + std::string(event) +
         " HTTP/1.1\r\nHost: lumivora-app.localhost:" + std::to_string(p.port) + "\r\nOrigin: " + p.origin() +
         "\r\nX-Lumivora-Token: " + p.token + "\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\nnull";
}

// Milliseconds from the signal to a clean end, or -1.
double signal_and_wait(const bench::Program& p) {
  const auto signalled = Clock::now();
  ::kill(p.pid, SIGTERM);
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double at_once(const std::string& program, const fs::path& home) {
  return signal_and_wait(bench::Program::start(program, home.string()));
}

double idle(const std::string& program, const fs::path& home) {
  bench::Program p = bench::Program::start(program, home.string());
  bench::Connection connection(p.port);
  const int stream = open_event_stream(p);
  const auto answer = connection.send(p.command("settings_get", "{}"));
  if (stream < 0 || !answer || answer->status != 200) {
    p.stop();
    return -1;
  }
  const double ms = signal_and_wait(p);
  ::close(stream);
  return ms;
}

double windowed(const std::string& program, const fs::path& home) {
  bench::Program p = bench::Program::start(program, home.string(), kLoadedScript);
  bench::Connection connection(p.port);
  const int stream = open_event_stream(p);
  std::string pending;
  bool ready = stream >= 0 && next_event(stream, pending, "probe:loaded");
  if (ready) {
    const auto answer = connection.send(emit_request(p, "bench:seen"));
    ready = answer && answer->status == 200 && next_event(stream, pending, "probe:quiet");
  }
  const double ms = ready ? signal_and_wait(p) : (p.stop(), -1);
  if (stream >= 0) ::close(stream);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

double load_average() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int runs = 9;
  std::vector<std::string> programs{bench::built_program()};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--runs") runs = std::atoi(argv[i + 1]);
    else if (key == "--compare") programs.push_back(argv[i + 1]);
  }
  char pattern[] = "/tmp/lumivora-shutdown-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  const char* display = std::getenv("DISPLAY");
  const bool window = display && *display;
  std::vector<std::vector<double>> idle_ms(programs.size()), at_once_ms(programs.size()), window_ms(programs.size());
  // A first start makes the catalog every turn then opens.
  bench::Program::start(programs[0], home.string()).stop();
  for (int r = 0; r < runs; ++r)
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (const double t = idle(programs[i], home); t >= 0) idle_ms[i].push_back(t);
      if (const double t = at_once(programs[i], home); t >= 0) at_once_ms[i].push_back(t);
      if (window)
        if (const double t = windowed(programs[i], home); t >= 0) window_ms[i].push_back(t);
    }
  std::printf("load average %.1f, %d turns each; SIGTERM to exit, medians\n", load_average(), runs);
  if (!window) std::printf("no DISPLAY: the window's turns are skipped\n");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::printf("%-50s idle %7.1f ms (%zu clean ends)  at once %7.1f ms (%zu clean ends)", programs[i].c_str(),
                median(idle_ms[i]), idle_ms[i].size(), median(at_once_ms[i]), at_once_ms[i].size());
    if (window) std::printf("  window %7.1f ms (%zu clean ends)", median(window_ms[i]), window_ms[i].size());
    std::printf("\n");
  }
  fs::remove_all(home);
  return 0;
}
