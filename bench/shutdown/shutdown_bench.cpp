// How long a headless program takes to end after SIGTERM, started in a folder
// of its own: "idle", with its page's connections open (the event stream and a
// keep-alive connection that has made a request) and signalled once it has
// answered; "at once", signalled as soon as its first line is out, while the
// start's own work may still run. The figure is the median of --runs turns (default 9) from the
// signal to the end of the process; --compare adds another build of the
// program, taken in alternating turns so load changes touch both alike.
//   shutdown_bench [--runs N] [--compare PROGRAM]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string request = "GET /events HTTP/1.1\r\nHost: lumivora-app.localhost:" + std::to_string(p.port) +
                              "\r\nX-Lumivora-Token: " + p.token + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  return head.starts_with("HTTP/1.1 200") ? fd : -1;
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
  std::vector<std::vector<double>> idle_ms(programs.size()), at_once_ms(programs.size());
  // A first start makes the catalog every turn then opens.
  bench::Program::start(programs[0], home.string()).stop();
  for (int r = 0; r < runs; ++r)
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (const double t = idle(programs[i], home); t >= 0) idle_ms[i].push_back(t);
      if (const double t = at_once(programs[i], home); t >= 0) at_once_ms[i].push_back(t);
    }
  std::printf("load average %.1f, %d turns each; SIGTERM to exit, medians\n", load_average(), runs);
  for (std::size_t i = 0; i < programs.size(); ++i)
    std::printf("%-50s idle %7.1f ms (%zu clean ends)  at once %7.1f ms (%zu clean ends)\n", programs[i].c_str(),
                median(idle_ms[i]), idle_ms[i].size(), median(at_once_ms[i]), at_once_ms[i].size());
  fs::remove_all(home);
  return 0;
}
