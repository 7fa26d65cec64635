#pragma once
// The desktop's own tools run on the installed program: validators, the
// package tools and the launchers a file manager or browser goes through.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "program.h"

namespace lumivora::testing::packaging {

inline constexpr const char* kAppId = "app.lumivora.desktop";

struct ToolRun {
  int code = -1;       // exit status; -1 when it did not end in time or did not start
  std::string output;  // standard output and standard error together
};

// Runs argv (found on PATH) and waits for it. `env` replaces the whole
// environment when given (KEY=VALUE entries).
ToolRun run_tool(const std::vector<std::string>& argv, const std::vector<std::string>* env = nullptr,
                 std::chrono::seconds timeout = std::chrono::seconds(120));

std::string read_file(const std::string& path);
bool is_file(const std::string& path);
// Width and height from a PNG file's header; {0, 0} when it is no PNG.
std::pair<unsigned, unsigned> png_size(const std::string& path);
std::vector<std::string> split(const std::string& text, char separator);

// A desktop session of its own in `home`: the XDG folders a Program there
// uses, no display and no session bus of the user's. An installed desktop
// entry and MIME package registered in it reach only programs started in it.
class DesktopSession {
 public:
  explicit DesktopSession(const TempDir& home);
  // Registers the entry and MIME package installed under `prefix` as the
  // desktop's own triggers do: copies, then update-desktop-database and
  // update-mime-database.
  void register_installed(const std::string& prefix) const;
  // Program's environment additions for a launcher (gio, xdg-open) run in the session.
  const std::map<std::string, std::string>& launcher_env() const { return launcher_env_; }
  // The whole environment of a desktop tool run in the session (run_tool).
  const std::vector<std::string>* tool_env() const { return &tool_env_; }

 private:
  std::string data_;
  std::vector<std::string> tool_env_;
  std::map<std::string, std::string> launcher_env_;
};

// Makes this test process the reaper of the programs a launcher starts and
// leaves behind; at the end, ends those of them running `program` and waits
// for them.
class LaunchedPrograms {
 public:
  explicit LaunchedPrograms(std::string program);
  ~LaunchedPrograms();
  std::vector<pid_t> running() const;

 private:
  std::string program_;
};

}  // namespace lumivora::testing::packaging
