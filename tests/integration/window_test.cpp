// The desktop window: a WebKitGTK view under Xvfb whose page reaches the bridge.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "program.h"

namespace lumivora::testing::window {
namespace {

// A helper that serves once it has written its first line to descriptor 3, and is
// ended with the object.
class LineReportingChild {
 public:
  explicit LineReportingChild(std::vector<const char*> argv) {
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0) return;
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      dup2(said[1], 3);  // dup2 clears close-on-exec on the copy
      execvp(argv[0], const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    ::close(said[1]);
    char c = 0;
    while (::read(said[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(said[0]);
  }
  ~LineReportingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  LineReportingChild(const LineReportingChild&) = delete;
  LineReportingChild& operator=(const LineReportingChild&) = delete;
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// An X server of its own: Xvfb picks a free display itself (-displayfd) and
// writes its number once it serves, so two tests can never share one.
class Xvfb {
 public:
  Xvfb() : server_({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}) {
    if (!server_.line().empty()) display_ = ":" + server_.line();
  }
  const std::string& display() const { return display_; }

 private:
  LineReportingChild server_;
  std::string display_;
};

// A session bus of its own, ended with the test: without one the toolkit launches a bus
// for the display, and that launcher outlives the program and the X server.
class SessionBus {
 public:
  SessionBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}) {}
  const std::string& address() const { return daemon_.line(); }

 private:
  LineReportingChild daemon_;
};

// The program's top-level window, found by the process id GTK puts on it; 0 while none is mapped.
Window program_window(Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      if (items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid)) found = children[i];
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

// What a window manager sends when the user presses the title bar's close button.
void press_close_button(const std::string& display_name, pid_t pid) {
  Display* display = XOpenDisplay(display_name.c_str());
  ASSERT_NE(display, nullptr);
  const Window window = program_window(display, pid);
  ASSERT_NE(window, 0u) << "the program shows no window";
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

bool window_shown(const std::string& display_name, pid_t pid) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  const bool shown = program_window(display, pid) != 0;
  XCloseDisplay(display);
  return shown;
}

std::map<std::string, std::string> window_env(const Xvfb& x, const SessionBus& bus, const std::string& script) {
  return {{"DISPLAY", x.display()},
          {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
          {"LUMIVORA_PRINT_PAGE_URL", "1"},
          {"LUMIVORA_TEST_WINDOW_SCRIPT", script},
          {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
          {"GDK_BACKEND", "x11"}};
}

TEST(DesktopWindow, OpensUnderXvfbAndItsPageReachesTheBridge) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  TempDir home;
  // The page invokes a command and reports its answer as an event, again and
  // again until the test's own event stream has seen it.
  const std::string script =
      "setInterval(() => window.__LUMIVORA__.invoke('x', {}).catch((e) => window.__LUMIVORA__.emit("
      "'probe:window', {error: e, webkit: navigator.userAgent.includes('AppleWebKit') && "
      "!navigator.userAgent.includes('Chrome'), top: window.top === window})), 300);";
  Program program(home, {{}, window_env(x, bus, script), "", true});
  EventStream events(program);
  const auto report = events.next("probe:window", std::chrono::seconds(60));
  ASSERT_TRUE(report) << program.stderr_text();
  EXPECT_EQ(*report, R"({"error":"Command x not found","webkit":true,"top":true})");

  // Files dragged in from another program reach the page with their paths;
  // a dropped video may then be opened by its path, which it could not before.
  const std::string photo = home.file("drops/Over Here.jpg", "x");
  const std::string video = home.file("drops/walk.mp4", "not a movie");
  const std::string open_video = R"({"path":")" + video + R"("})";
  const std::string not_handed = "\"Choose this video with Open 360\u00B0 Video\u2026 or drop it on the window.\"";
  EXPECT_EQ(program.invoke("video_open", open_video).body, not_handed);
  const pid_t source = fork();
  if (source == 0) {
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    const std::string tool = std::string(LUMIVORA_BINARY_DIR) + "/tests/integration/lumivora_drag_source";
    execl(tool.c_str(), tool.c_str(), "800", "500", photo.c_str(), video.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string paths = "\"paths\":[\"" + photo + "\",\"" + video + "\"]";
  const auto enter = events.next("window://drag-drop", std::chrono::seconds(30));
  ASSERT_TRUE(enter);
  EXPECT_TRUE(enter->starts_with(R"({"type":"enter",)" + paths + R"(,"position":{"x":)")) << *enter;
  std::optional<std::string> drop;
  while ((drop = events.next("window://drag-drop", std::chrono::seconds(30))) &&
         drop->find("\"drop\"") == std::string::npos)
    EXPECT_NE(drop->find("\"over\""), std::string::npos) << *drop;
  ASSERT_TRUE(drop);
  EXPECT_NE(drop->find(paths), std::string::npos) << *drop;
  waitpid(source, nullptr, 0);
  const auto opened = program.invoke("video_open", open_video);
  EXPECT_EQ(opened.status, 400);
  EXPECT_NE(opened.body, not_handed) << "its contents are looked at now";

  // With nothing unsaved the close button closes the window, and the program ends.
  press_close_button(x.display(), program.pid());
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

// The page opens the library's panorama in the editor, brightens the light and reports each
// step; the first close question it sees is answered Keep Editing, the second Discard.
constexpr const char* kEditorScript = R"JS(
(async () => {
  const L = window.__LUMIVORA__;
  const report = (step, extra = {}) => L.emit('probe:close', { step, ...extra });
  const until = async (found) => {
    for (;;) {
      const value = found();
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label && !b.disabled);
  try {
    (await until(() => document.querySelector('.photo-card'))).click();
    (await until(() => document.querySelector('button[aria-label="Edit photo"]:not([disabled])'))).click();
    const slider = await until(() => {
      button('Edit Manually')?.click();
      const found = document.querySelector('input[name="edit-master-light"]');
      return found && !found.disabled && !document.querySelector('.onboarding') ? found : null;
    });
    slider.value = slider.max;
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    slider.dispatchEvent(new Event('change', { bubbles: true }));
    await until(() => document.querySelector('button[aria-label^="Undo"]:not([disabled])'));
    report('edited');
    let asked = 0;
    for (;;) {
      const keep = await until(() => button('Keep Editing'));
      asked += 1;
      if (asked === 1) {
        keep.click();
        await until(() => !button('Keep Editing'));
        report('kept', { asked });
      } else {
        button('Discard').click();
        report('discarded', { asked });
        return;
      }
    }
  } catch (error) {
    report('failed', { error: String(error) });
  }
})();
)JS";

TEST(DesktopWindow, ClosingAsksAboutUnsavedEditsFirst) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  TempDir home;
  const std::string folder = home.path() + "/pictures";
  std::filesystem::create_directories(folder);
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=2048x1024 -frames:v 1 '" + folder + "/pano.jpg'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  DialogAnswers answers(home);
  auto env = window_env(x, bus, kEditorScript);
  env["LUMIVORA_TEST_DIALOG_ANSWERS"] = answers.path();
  Program program(home, {{}, env, "", true});
  EventStream events(program);
  answers.answer(folder);
  ASSERT_EQ(program.invoke("library_add_root").status, 200) << program.stderr_text();

  const auto edited = events.next("probe:close", std::chrono::seconds(120));
  ASSERT_TRUE(edited) << program.stderr_text();
  ASSERT_EQ(*edited, R"({"step":"edited"})");

  // Keep Editing: the window stays and the program goes on answering.
  press_close_button(x.display(), program.pid());
  const auto kept = events.next("probe:close", std::chrono::seconds(60));
  ASSERT_TRUE(kept) << program.stderr_text();
  EXPECT_EQ(*kept, R"({"step":"kept","asked":1})");
  EXPECT_EQ(program.invoke("settings_get").status, 200);
  EXPECT_TRUE(window_shown(x.display(), program.pid()));

  // Discard: the session ends and the window closes.
  press_close_button(x.display(), program.pid());
  const auto discarded = events.next("probe:close", std::chrono::seconds(60));
  ASSERT_TRUE(discarded) << program.stderr_text();
  EXPECT_EQ(*discarded, R"({"step":"discarded","asked":2})");
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

// A SIGTERM to the program's process group, as the window tests end it, ends it with status 0,
// also while it starts, long before its loop watches the signal.
TEST(DesktopWindow, ASigtermToItsProcessGroupEndsItWithStatusZero) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  TempDir home;
  Program::Options options{{}, window_env(x, bus, ""), "", false};
  options.process_group = 0;
  Program program(home, options);
  // The single-instance socket is made well before the window's toolkit and its loop.
  const std::string sockets[] = {home.path() + "/run/app.lumivora.desktop.sock",
                                 home.path() + "/cache/app.lumivora.desktop/run/instance.sock"};
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(sockets[0]) || std::filesystem::exists(sockets[1]); },
                         std::chrono::seconds(120)));
  ::kill(-program.pid(), SIGTERM);
  EXPECT_EQ(program.wait(), 0) << "signalled while starting: " << program.stderr_text();
  // What it started that may still be on its way out: the web view's processes.
  ::kill(-program.pid(), SIGTERM);
  poll_until([&] { return ::kill(-program.pid(), 0) != 0; }, std::chrono::seconds(30));
  ::kill(-program.pid(), SIGKILL);
}

}  // namespace
}  // namespace lumivora::testing::window
