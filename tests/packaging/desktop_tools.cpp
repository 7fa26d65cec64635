#include "desktop_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumivora::testing::packaging {
namespace fs = std::filesystem;

namespace {

// The parent named in /proc/<pid>/stat: the field after the state that follows
// the command name, which is in parentheses and may hold any character.
pid_t parent_of(const fs::path& process) {
  std::ifstream in(process / "stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// Started by this process, directly or through a launcher that may still be running.
bool descends_from_this_process(pid_t pid) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth) {
    pid = parent_of(fs::path("/proc") / std::to_string(pid));
    if (pid == ::getpid()) return true;
  }
  return false;
}

std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Waits for the child within the time-out; its exit status, or -1 after killing it.
int wait_child(pid_t pid, std::chrono::seconds timeout) {
  int status = 0;
  if (!lumivora::testing::poll_until([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, timeout)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                 std::chrono::seconds timeout) {
  // The output goes to a file, not a pipe: a launcher's child may keep a pipe open long after it ends.
  char out_path[] = "/tmp/lumivora-tool-XXXXXX";
  const int out = ::mkstemp(out_path);
  if (out < 0) return {};
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env ? *env : std::vector<std::string>{};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    auto a = pointers(args);
    if (env) {
      auto e = pointers(environment);
      ::execvpe(a[0], a.data(), e.data());
    } else {
      ::execvp(a[0], a.data());
    }
    ::_exit(127);
  }
  ::close(out);
  ToolRun run;
  run.code = pid > 0 ? wait_child(pid, timeout) : -1;
  run.output = read_file(out_path);
  ::unlink(out_path);
  return run;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::pair<unsigned, unsigned> png_size(const std::string& path) {
  const std::string bytes = read_file(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto be32 = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, separator))
    if (!item.empty()) out.push_back(item);
  return out;
}

DesktopSession::DesktopSession(const TempDir& home) : data_(home.path() + "/data") {
  // Program's own folders, so that a program a launcher starts finds the running one.
  launcher_env_ = {{"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
                   {"XDG_CONFIG_DIRS", home.path() + "/config-dirs"},
                   {"XDG_CURRENT_DESKTOP", ""},
                   {"DISPLAY", ""},
                   {"WAYLAND_DISPLAY", ""},
                   {"DBUS_SESSION_BUS_ADDRESS", ""}};
  tool_env_ = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home.path(), "XDG_DATA_HOME=" + data_,
               "XDG_DATA_DIRS=/usr/local/share:/usr/share", "XDG_CONFIG_HOME=" + home.path() + "/config"};
}

void DesktopSession::register_installed(const std::string& prefix) const {
  const std::string entry = std::string(kAppId) + ".desktop";
  fs::create_directories(data_ + "/applications");
  fs::create_directories(data_ + "/mime/packages");
  fs::copy_file(prefix + "/share/applications/" + entry, data_ + "/applications/" + entry,
                fs::copy_options::overwrite_existing);
  fs::copy_file(prefix + "/share/mime/packages/" + kAppId + ".xml", data_ + "/mime/packages/" + kAppId + ".xml",
                fs::copy_options::overwrite_existing);
  for (const auto& tool : {std::vector<std::string>{"update-desktop-database", data_ + "/applications"},
                           std::vector<std::string>{"update-mime-database", data_ + "/mime"}}) {
    const ToolRun run = run_tool(tool, &tool_env_);
    if (run.code != 0) throw std::runtime_error(tool[0] + " failed: " + run.output);
  }
}

LaunchedPrograms::LaunchedPrograms(std::string program) : program_(std::move(program)) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

LaunchedPrograms::~LaunchedPrograms() {
  for (const pid_t pid : running()) {
    ::kill(pid, SIGTERM);
    wait_child(pid, std::chrono::seconds(60));
  }
  // Launchers' other children (a handing-over second start) that ended meanwhile.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
}

std::vector<pid_t> LaunchedPrograms::running() const {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) != fs::path(program_)) continue;
    // Only this process's own: other tests run the same installed copy at the same time.
    if (descends_from_this_process(static_cast<pid_t>(std::stoi(name))))
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

}  // namespace lumivora::testing::packaging
