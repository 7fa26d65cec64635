// The desktop window: a WebKitGTK view under Xvfb whose page reaches the bridge.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "program.h"

namespace lumivora::testing {
namespace {

// An X server of its own on a display no other server holds.
class Xvfb {
 public:
  Xvfb() {
    std::srand(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 8 && display_.empty(); ++attempt) {
      const int n = 100 + std::rand() % 800;
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      pid_ = fork();
      if (pid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const std::string display = ":" + std::to_string(n);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(socket)) {
          display_ = ":" + std::to_string(n);
          break;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;  // lost the display to another server: try the next
          break;
        }
        usleep(50000);
      }
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(DesktopWindow, OpensUnderXvfbAndItsPageReachesTheBridge) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  TempDir home;
  // The page invokes a command and reports its answer as an event, again and
  // again until the test's own event stream has seen it.
  const std::string script =
      "setInterval(() => window.__LUMIVORA__.invoke('x', {}).catch((e) => window.__LUMIVORA__.emit("
      "'probe:window', {error: e, webkit: navigator.userAgent.includes('AppleWebKit') && "
      "!navigator.userAgent.includes('Chrome'), top: window.top === window})), 300);";
  Program program(home, {{},
                         {{"DISPLAY", x.display()},
                          {"LUMIVORA_PRINT_PAGE_URL", "1"},
                          {"LUMIVORA_TEST_WINDOW_SCRIPT", script},
                          {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
                          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                          {"GDK_BACKEND", "x11"}},
                         "",
                         true});
  EventStream events(program);
  const auto report = events.next("probe:window", std::chrono::seconds(60));
  ASSERT_TRUE(report) << program.stderr_text();
  EXPECT_EQ(*report, R"({"error":"Command x not found","webkit":true,"top":true})");

  // Files dragged in from another program reach the page with their paths.
  const std::string photo = home.file("drops/Over Here.jpg", "x");
  const pid_t source = fork();
  if (source == 0) {
    setenv("DISPLAY", x.display().c_str(), 1);
    const std::string tool = std::string(LUMIVORA_BINARY_DIR) + "/tests/integration/lumivora_drag_source";
    execl(tool.c_str(), tool.c_str(), "800", "500", photo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string paths = "\"paths\":[\"" + photo + "\"]";
  const auto enter = events.next("window://drag-drop", std::chrono::seconds(30));
  ASSERT_TRUE(enter);
  EXPECT_TRUE(enter->starts_with(R"({"type":"enter",)" + paths + R"(,"position":{"x":)")) << *enter;
  std::optional<std::string> drop;
  while ((drop = events.next("window://drag-drop", std::chrono::seconds(30))) && drop->find("\"drop\"") == std::string::npos)
    EXPECT_NE(drop->find("\"over\""), std::string::npos) << *drop;
  ASSERT_TRUE(drop);
  EXPECT_NE(drop->find(paths), std::string::npos) << *drop;
  waitpid(source, nullptr, 0);
  program.terminate();
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

}  // namespace
}  // namespace lumivora::testing
