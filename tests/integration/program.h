#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

namespace lumivora::testing {

// Checks `condition` every few milliseconds until it holds or `limit` has
// passed; whether it held. Tests wait on the state they need through it.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name, const std::string& contents = "") const;

 private:
  std::string path_;
};

// The program's scripted dialogs (LUMIVORA_TEST_DIALOG_ANSWERS): each line answers the next dialog it opens.
class DialogAnswers {
 public:
  explicit DialogAnswers(const TempDir& home) : path_(home.path() + "/dialog-answers.txt") { std::ofstream{path_}; }
  const std::string& path() const { return path_; }
  void answer(const std::string& line) const { std::ofstream(path_, std::ios::app) << line << "\n"; }

 private:
  std::string path_;
};

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The real lumivora binary, started with its own XDG folders.
class Program {
 public:
  struct Options {
    std::vector<std::string> args{"--headless"};
    std::map<std::string, std::string> env;
    std::string cwd{};
    bool read_url = true;
    unsigned descriptor_limit = 0;  // RLIMIT_NOFILE of the program when set
    std::string binary{};           // another copy of the program; empty: the built one
    int process_group = -1;         // -1: the test's own; 0: a new one it leads; else: that group
  };
  Program(const TempDir& home, Options options);
  ~Program();

  // Waits for the process to end; answers its exit code (-1 on time-out).
  // Time-outs only end a test that would hang; a loaded machine must never reach them.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  void terminate();

  int pid() const { return pid_; }
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  unsigned short port() const { return port_; }
  std::string origin() const { return "http://lumivora-app.localhost:" + std::to_string(port_); }
  std::string host(const std::string& name = "lumivora-app.localhost") const {
    return name + ":" + std::to_string(port_);
  }
  std::string stderr_text() const;

  // A request to 127.0.0.1 with the given Host header and headers.
  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::map<std::string, std::string>& headers, const std::string& body = "") const;
  // POST /ipc/<name> as the page does it.
  HttpAnswer invoke(const std::string& name, const std::string& json = "{}",
                    const std::map<std::string, std::string>& extra = {}) const;
  HttpAnswer invoke_bytes(const std::string& name, const std::string& bytes,
                          const std::map<std::string, std::string>& extra = {}) const;
  // Sends `bytes` as they are and reads the answer until the program closes
  // the connection (status 0 when nothing came back).
  HttpAnswer raw(const std::string& bytes) const;

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string err_path_;
  std::string url_, token_;
  unsigned short port_ = 0;
  std::optional<int> status_;
};

// A server-sent-events reader on /events.
class EventStream {
 public:
  explicit EventStream(const Program& program);
  ~EventStream();
  // The next event of that name within the time-out: its data line(s).
  std::optional<std::string> next(const std::string& name,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The client end's port, which the program's socket for this stream has as its peer.
  unsigned short local_port() const;

 private:
  int fd_ = -1;
  std::string buffer_;
};

std::string program_path();

// Connects to 127.0.0.1:port; -1 when the connection is refused.
int connect_to(unsigned short port);

// Descriptors and threads the process holds now.
std::size_t open_descriptors(int pid);
// The process's TCP sockets whose peer is one of these local ports: counts only
// the connections a test made, whatever else the process opens or closes meanwhile.
std::size_t sockets_serving(int pid, const std::vector<unsigned short>& client_ports);
std::size_t thread_count(int pid);

}  // namespace lumivora::testing
