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

// An X server of its own on a free display.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    char buf[32] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n > 0) display_ = ":" + std::string(buf, static_cast<std::size_t>(n - (buf[n - 1] == '\n')));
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
  program.terminate();
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

}  // namespace
}  // namespace lumivora::testing
