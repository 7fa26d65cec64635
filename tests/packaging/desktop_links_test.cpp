// Links and files reaching the installed program the way the desktop sends
// them: its desktop entry registered in a throwaway session, then opened with
// the launchers browsers and file managers use.
#include <gtest/gtest.h>

#include "desktop_tools.h"
#include "program.h"

namespace lumivora::testing::packaging {
namespace {

const std::string kProgram = std::string(LUMIVORA_TEST_PREFIX) + "/bin/lumivora";
const std::string kGio = "/usr/bin/gio";

std::string quoted_list(const std::string& item) { return "[\"" + item + "\"]"; }

// A session with the installed entry registered; whatever its launchers start
// is ended with it.
struct RegisteredSession {
  LaunchedPrograms launched{kProgram};
  TempDir home;
  DesktopSession session{home};
  RegisteredSession() { session.register_installed(LUMIVORA_TEST_PREFIX); }

  // Runs a launcher in the session with `target` as its last argument and
  // answers its exit status; it ends once the program it started took the target.
  int open(std::vector<std::string> launcher, const std::string& target,
           const std::map<std::string, std::string>& extra_env = {}) const {
    Program::Options options{.args = {launcher.begin() + 1, launcher.end()},
                             .env = session.launcher_env(),
                             .read_url = false,
                             .binary = launcher[0]};
    options.args.push_back(target);
    for (const auto& [key, value] : extra_env) options.env[key] = value;
    Program opener(home, options);
    const int status = opener.wait();
    EXPECT_EQ(status, 0) << opener.stderr_text();
    return status;
  }
};

// The browser hands the sign-in result back through a link of the program's
// scheme; the launcher starts a second copy, which hands it to the running one.
TEST(DesktopLinks, SignInLinkReachesTheRunningProgram) {
  struct Launcher {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
  };
  // gio is what desktops with GLib hand links to; xdg-open without a desktop
  // it knows reads the registration itself, and only where a display is named
  // (one that does not exist: the second copy only hands over).
  for (const Launcher& launcher :
       {Launcher{{kGio, "open"}, {}}, Launcher{{"/usr/bin/xdg-open"}, {{"DISPLAY", ":65000"}}}}) {
    SCOPED_TRACE(launcher.argv[0]);
    RegisteredSession desktop;
    Program running(desktop.home, {.binary = kProgram});
    EventStream events(running);
    const std::string link = "app.lumivora.desktop:/oauth/callback?code=c1&state=s1";
    desktop.open(launcher.argv, link, launcher.env);
    EXPECT_EQ(events.next("deep-link://new-url"), quoted_list(link));
    EXPECT_EQ(events.next("auth-deep-link"), quoted_list(link));
    EXPECT_EQ(running.invoke("auth_take_pending_deep_links").body, quoted_list(link));
  }
}

// With no copy running, the launcher starts one that has the link from its launch.
TEST(DesktopLinks, SignInLinkStartsTheProgram) {
  RegisteredSession desktop;
  const std::string link = "app.lumivora.desktop:/oauth/callback?code=c2&state=s2";
  // The started program inherits the launcher's output, so its page address is the first line read.
  Program started(desktop.home, {.args = {"open", link}, .env = desktop.session.launcher_env(), .binary = kGio});
  ASSERT_EQ(desktop.launched.running().size(), 1u);
  const HttpAnswer current = started.request(
      "POST", "/shell/deep_link.get_current",
      {{"X-Lumivora-Token", started.token()}, {"Origin", started.origin()}, {"Content-Type", "application/json"}},
      "null");
  EXPECT_EQ(current.body, quoted_list(link));
  EXPECT_EQ(started.invoke("auth_take_pending_deep_links").body, quoted_list(link));
}

// A file manager opens the camera files the shared MIME database does not
// know by the types the program installs, and with the program.
TEST(DesktopLinks, FileManagerOpensCameraFilesWithIt) {
  RegisteredSession desktop;
  Program running(desktop.home, {.binary = kProgram});
  EventStream events(running);
  for (const auto& [name, type] :
       {std::pair{"walk.insv", "video/x-insta360-insv"}, std::pair{"shot.insp", "image/x-insta360-insp"},
        std::pair{"ride.osv", "video/x-dji-osv"}}) {
    SCOPED_TRACE(name);
    const std::string file = desktop.home.file(std::string("media/") + name, "camera file");
    const ToolRun info =
        run_tool({"gio", "info", "--attributes=standard::content-type", file}, desktop.session.tool_env());
    EXPECT_NE(info.output.find("standard::content-type: " + std::string(type) + "\n"), std::string::npos)
        << info.output;
    desktop.open({kGio, "open"}, file);
    EXPECT_EQ(events.next("app:open-files"), "{\"paths\":" + quoted_list(file) + "}");
  }
}

}  // namespace
}  // namespace lumivora::testing::packaging
