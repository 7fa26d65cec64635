#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// This build's program, or the one LUMIVORA_BENCH_PROGRAM names (another build, to compare).
std::string built_program();

struct Answer {
  int status = 0;
  std::string body;
  bool closed = false;  // the server ends the connection after it
};

// One keep-alive HTTP/1.1 connection to 127.0.0.1 that reconnects when the
// server closes it.
class Connection {
 public:
  // An answer that takes longer than `patience_seconds` counts as none.
  explicit Connection(unsigned short port, long patience_seconds = 30) : port_(port), patience_(patience_seconds) {}
  ~Connection() { drop(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends `head` and then `body` (kept apart so a large body is never copied).
  std::optional<Answer> send(std::string_view head, std::string_view body = {});

 private:
  bool open();
  void drop();
  bool write_all(std::string_view data);
  bool fill();
  std::optional<Answer> read_answer();

  unsigned short port_;
  long patience_;
  int fd_ = -1;
  std::string buffer_;
};

// A headless program with its data, cache, config and runtime folders under
// `home`; its dialogs answer with the lines of `home`/answers.txt in turn.
// `window_script` opens the real window on $DISPLAY instead, the script run in
// its page once it has loaded.
struct Program {
  pid_t pid = -1;
  unsigned short port = 0;
  std::string token;

  static Program start(const std::string& program, const std::string& home,
                       const std::optional<std::string>& window_script = std::nullopt);
  // SIGTERM, then waits for the end; answers the exit status.
  int stop();

  std::string origin() const;
  // A command request with JSON arguments.
  std::string command(const std::string& name, const std::string& json) const;
  // A GET of a photo address ("http://lumivora-photo.localhost/...") as the page sends it.
  std::string photo_request(const std::string& url) const;
  // The head of a command request whose body is `bytes` raw bytes, with more header lines.
  std::string raw_command_head(const std::string& name, std::size_t bytes,
                               const std::vector<std::pair<std::string, std::string>>& headers) const;
};

// The value below which the fraction `q` of `values` lies (the largest for 1).
double percentile(std::vector<double> values, double q);

}  // namespace bench
