/*
 * Runs nginx and wrk as child processes, so that another server's figures can be set beside
 * theirs. split_cores chooses the cores and run_on applies a set to the calling thread, so it must
 * come before starting whatever should inherit it. Nginx::start writes a configuration, forks the
 * server and waits until its port accepts; the object returned owns that process. run_wrk writes a
 * Lua script, loads a port and picks its figures out of wrk's output.
 */
#include "static_reference.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace bench {
namespace {

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 lets the kernel choose the port, and getsockname reads its number back.
unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string nginx_configuration(const std::string& root, const std::string& work, unsigned workers,
                                unsigned short port) {
  std::string text;
  if (::geteuid() == 0) text += "user root;\n";  // the files are in a folder only we may read
  // `daemon off` keeps the forked process as the master, so the pid that Nginx holds is the one to
  // signal and wait for.
  text += "daemon off;\nworker_processes " + std::to_string(workers) + ";\npid " + work + "/nginx.pid;\n" +
          "error_log " + work + "/error.log error;\nevents { worker_connections 4096; }\n" +
          "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000000;\n" +
          "  keepalive_timeout 60s;\n  default_type image/jpeg;\n  client_body_temp_path " + work + "/body;\n" +
          "  proxy_temp_path " + work + "/proxy;\n  fastcgi_temp_path " + work + "/fastcgi;\n" + "  uwsgi_temp_path " +
          work + "/uwsgi;\n  scgi_temp_path " + work + "/scgi;\n" +
          "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root + ";\n  }\n}\n";
  return text;
}

// Quotes and backslashes are escaped and the rest is copied as it is, so the text must hold no
// line break.
std::string lua_text(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Each thread asks for the paths in turn; the end prints one line of figures.
std::string wrk_script(const std::vector<std::string>& paths, const std::vector<std::string>& headers) {
  std::string script = "local paths = {\n";
  for (const auto& path : paths) script += "  " + lua_text(path) + ",\n";
  script += "}\nlocal headers = {}\n";
  for (const auto& line : headers) {
    // The value starts two characters after the colon: "Accept: image/jpeg" gives "Accept" and
    // "image/jpeg". A line needs its colon and exactly one space.
    const auto colon = line.find(':');
    script += "headers[" + lua_text(line.substr(0, colon)) + "] = " + lua_text(line.substr(colon + 2)) + "\n";
  }
  // Requests are formatted once in init, so request only picks one: with three paths `at` runs 1,
  // 2, 3, 1. wrk gives the duration and latencies in microseconds, hence the divisions to seconds
  // and milliseconds.
  script +=
      "local requests = {}\nlocal at = 0\n"
      "init = function(args)\n"
      "  for i, path in ipairs(paths) do requests[i] = wrk.format(\"GET\", path, headers) end\n"
      "end\n"
      "request = function()\n  at = at % #requests + 1\n  return requests[at]\nend\n"
      "done = function(summary, latency, requests)\n"
      "  local e = summary.errors\n"
      "  io.write(string.format(\"FIGURES %f %f %f %d\\n\", summary.requests / (summary.duration / 1e6),\n"
      "    latency:percentile(50) / 1000, latency:percentile(99) / 1000,\n"
      "    e.connect + e.read + e.write + e.timeout + e.status))\n"
      "end\n";
  return script;
}

}  // namespace

CoreSplit split_cores() {
  CoreSplit split{};
  cpu_set_t all;
  CPU_ZERO(&all);
  ::sched_getaffinity(0, sizeof all, &all);
  split.servers = split.load = all;
  const int count = CPU_COUNT(&all);
  if (count < 4) {
    split.server_count = split.load_count = static_cast<unsigned>(count);
    return split;
  }
  CPU_ZERO(&split.servers);
  CPU_ZERO(&split.load);
  // `seen` counts allowed cores only, so gaps in the mask do not matter: with 0, 2, 4, 6 and 8
  // allowed, 0 and 2 go to the servers and 4, 6 and 8 to the load.
  for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, seen++ < count / 2 ? &split.servers : &split.load);
  }
  split.server_count = static_cast<unsigned>(count / 2);
  split.load_count = static_cast<unsigned>(count - count / 2);
  return split;
}

void run_on(const cpu_set_t& cores) { ::sched_setaffinity(0, sizeof cores, &cores); }

std::optional<Nginx> Nginx::start(const std::string& root, const std::string& work, unsigned workers) {
  const unsigned short port = free_port();
  const std::string configuration = work + "/nginx.conf";
  std::ofstream(configuration) << nginx_configuration(root, work, workers, port);
  const pid_t pid = ::fork();
  // execlp comes back only on failure; _exit then ends the child without running the parent's exit
  // handlers.
  if (pid == 0) {
    ::execlp("nginx", "nginx", "-p", work.c_str(), "-c", configuration.c_str(), "-e", (work + "/error.log").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return std::nullopt;
  Nginx server(pid, port);
  // Waits about 10 seconds at most (200 x 50 ms). `server` already owns the process, so giving up
  // below also stops nginx.
  for (int i = 0; i < 200; ++i) {
    if (accepts(port)) return server;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      // waitpid has reaped the child, so the destructor must not signal a pid that may now belong
      // to another process.
      server.pid_ = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

Nginx::~Nginx() {
  // A moved-from object holds -1, which kill would take as every process we may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<WrkFigures> run_wrk(unsigned short port, const std::vector<std::string>& paths,
                                  const std::vector<std::string>& headers, int clients, int threads, int seconds,
                                  const std::string& work) {
  const std::string script = work + "/load.lua";
  std::ofstream(script) << wrk_script(paths, headers);
  const std::string command = "wrk -t " + std::to_string(threads) + " -c " + std::to_string(clients) + " -d " +
                              std::to_string(seconds) + "s --timeout 10s -s '" + script +
                              "' http://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::optional<WrkFigures> figures;
  char line[512];
  // Passes over wrk's own report and keeps a line only if all four numbers parse; without such a
  // line the result is empty.
  while (std::fgets(line, sizeof line, out)) {
    WrkFigures f;
    if (std::sscanf(line, "FIGURES %lf %lf %lf %ld", &f.requests_per_second, &f.p50_ms, &f.p99_ms, &f.failures) == 4)
      figures = f;
  }
  ::pclose(out);
  return figures;
}

}  // namespace bench
