#pragma once
// The reference a serving figure is measured against: nginx serving the same
// files from a folder with as many workers as the front door has threads, and
// wrk loading either server the same way.
#include <sched.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

// The cores this process may run on, split in two: the server measured (the
// program or nginx) runs on `servers`, its load (wrk, the bench's own clients)
// on `load`, so that neither takes the other's cores and both servers get the
// same ones. Under four cores both halves are all of them.
struct CoreSplit {
  cpu_set_t servers, load;
  unsigned server_count = 0, load_count = 0;
};
CoreSplit split_cores();
// Moves the calling thread onto `cores`; the threads and processes it starts
// after inherit them.
void run_on(const cpu_set_t& cores);

class Nginx {
 public:
  // Serves `root` on a free loopback port; nothing when nginx did not start.
  static std::optional<Nginx> start(const std::string& root, const std::string& work_folder, unsigned workers);
  Nginx(Nginx&& other) noexcept : pid_(other.pid_), port_(other.port_) { other.pid_ = -1; }
  Nginx(const Nginx&) = delete;
  ~Nginx();
  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }  // the master; its workers are its children

 private:
  Nginx(pid_t pid, unsigned short port) : pid_(pid), port_(port) {}
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

struct WrkFigures {
  double requests_per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  long failures = 0;  // errors and answers other than 2xx
};

// `clients` keep-alive connections (over `threads` threads) asking for `paths`
// in turn with the given header lines ("Name: value") for `seconds`.
std::optional<WrkFigures> run_wrk(unsigned short port, const std::vector<std::string>& paths,
                                  const std::vector<std::string>& headers, int clients, int threads, int seconds,
                                  const std::string& work_folder);

}  // namespace bench
