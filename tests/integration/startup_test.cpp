// Start-up: a headless process maps neither GLib, the window toolkit nor the video,
// image, colour, OpenCV, network, secure-storage and GIO libraries (the image
// codecs, brotli and the C++ runtime are linked in), and the program finds
// its run-time libraries where the build and an installation put them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "program.h"

namespace lumivora::testing::startup {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's run-time libraries as the build made them.
std::vector<fs::path> built_modules() {
  std::vector<fs::path> modules;
  for (const auto& entry : fs::directory_iterator(fs::path(LUMIVORA_BINARY_DIR) / "src/app"))
    if (entry.path().filename().string().starts_with("lumivora-") && entry.path().extension() == ".so")
      modules.push_back(entry.path());
  return modules;
}

TEST(Startup, HeadlessProcessMapsNoneOfTheLibrariesOpenedOnFirstUse) {
  TempDir home;
  Program program(home, {});  // returns once the page's address is printed
  const std::string maps = read_file("/proc/" + std::to_string(program.pid()) + "/maps");
  ASSERT_NE(maps.find("libsqlite3"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__
  // The C++ runtime is linked in (the sanitized build keeps the shared one).
  EXPECT_EQ(maps.find("libstdc++"), std::string::npos);
#endif
  for (const char* library :
       {"libglib-2.0",    "libpcre2",   "libgtk-3",   "libgdk-3",  "libwebkit2gtk", "libjavascriptcoregtk",
        "libavformat",    "libavcodec", "libswscale", "libavutil", "libheif",       "libde265",
        "libx265",        "libopencv_", "libtbb",     "libcurl",   "libsecret",     "libgio-2.0",
        "libgobject-2.0", "libmount",   "libselinux", "libjpeg",   "libturbojpeg",  "libpng16",
        "libwebp",        "libz.",      "libbrotli",  "liblcms2"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  // Nor does it start GLib's worker thread ("gmain"), to relay quit signals or otherwise.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/task"))
    EXPECT_NE(read_file((task.path() / "comm").string()), "gmain\n");
  const auto modules = built_modules();
  EXPECT_GE(modules.size(), 5u);
  for (const fs::path& module : modules) EXPECT_EQ(maps.find(module.filename().string()), std::string::npos) << module;
}

// Catalog readers open only as reads need them: an idle start holds no
// connection per core.
TEST(Startup, AnIdleStartHoldsTheCatalogOpenOnce) {
  TempDir home;
  Program program(home, {});
  EXPECT_EQ(program.invoke("library_list_roots").status, 200);
  std::size_t catalog_files = 0;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/fd")) {
    std::error_code ec;
    catalog_files += fs::read_symlink(fd.path(), ec).filename().string().starts_with("library.sqlite3");
  }
  // The file and its log for the writer and for the one reader the listing
  // may have opened; every connection shares one descriptor of the index.
  EXPECT_LE(catalog_files, 5u);
}

// Sets or clears the immutable flag (chattr +i): a file that not even the
// superuser can delete. False where the file system or the rights refuse it.
bool set_immutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST(Startup, LeftoversOfCutWritesGoAfterTheStartAndOneThatCannotGoIsOnlyLogged) {
  TempDir home;
  const std::string cache = home.path() + "/cache/app.lumivora.desktop/photos";
  fs::create_directories(cache);
  const std::string uuid = "0f8fad5bd9cb469fa16570867728950e";
  // What kill -9 during thumbnails and an edit's save leaves behind.
  const std::vector<std::string> leftovers = {".p-thumbnail-1.jpg." + uuid + ".tmp",
                                              ".p-edit-r1-display-proxy-1.jpg." + uuid + ".composition",
                                              ".p-edit-r1-display-proxy-1.jpg." + uuid + ".neutral.png"};
  const std::string stuck = cache + "/.p-thumbnail-2.jpg." + uuid + ".tmp";
  // What kill -9 during a tour search leaves: a tour folder without a publish record.
  const std::string tour = home.path() + "/cache/app.lumivora.desktop/tours/0f8fad5b-d9cb-469f-a165-70867728950e";
  fs::create_directories(tour);
  std::ofstream(tour + "/scene-0.jpg") << "half";
  fs::last_write_time(tour, fs::file_time_type::clock::now() - std::chrono::hours(1));
  for (const auto& name : leftovers) std::ofstream(cache + "/" + name) << "half";
  std::ofstream(stuck) << "half";
  for (const auto& name : leftovers)
    fs::last_write_time(cache + "/" + name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(stuck, fs::file_time_type::clock::now() - std::chrono::hours(1));
  if (!set_immutable(stuck, true))
    GTEST_SKIP() << "this file system or user cannot make a file immutable, so no undeletable leftover can be made";
  struct Unlock {
    std::string path;
    ~Unlock() { set_immutable(path, false); }
  } unlock{stuck};

  Program program(home, {});  // returns once the page's address is printed: the start was not stopped
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((program.stderr_text().find("\"event\":\"cache_tidy\"") == std::string::npos || fs::exists(tour)) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_FALSE(fs::exists(tour));
  const std::string log = program.stderr_text();
  EXPECT_NE(log.find("\"event\":\"cache_tidy\""), std::string::npos) << log;
  EXPECT_NE(log.find(".p-thumbnail-2.jpg." + uuid + ".tmp: Operation not permitted"), std::string::npos) << log;
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(cache + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_EQ(program.invoke("library_list_roots").status, 200);
}

struct ExitAnswer {
  int code = -1;
  std::string stderr_text;
};

// Runs a copy of the program with a display that does not exist: the window
// library is loaded before the display is opened.
ExitAnswer start_windowed(const TempDir& home, const std::string& binary) {
  const std::string err = home.path() + "/stderr.txt";
  fs::create_directories(home.path() + "/run");
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(err.c_str(), "w", stderr)) _exit(127);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home.path() + "/run").c_str(), 1);
    setenv("DISPLAY", ":31999", 1);
    setenv("GDK_BACKEND", "x11", 1);
    // What GTK keeps for the process counts as leaked under the sanitizers
    // and would change the exit code this test reads.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

// A hard link where the folders share a file system (the program is large),
// else a copy.
void place_copy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

TEST(Startup, WindowLibraryIsFoundBesideTheProgramOrInItsInstalledPlace) {
  const fs::path built = fs::path(LUMIVORA_BINARY_DIR) / "src/app";
  struct Layout {
    const char* program;  // where the copy of the program goes
    const char* library;  // where the window library goes; empty: nowhere
    const char* message;
  };
  const Layout layouts[] = {
      {"lumivora", "lumivora-window.so", "cannot open the display"},
      {"bin/lumivora", "lib/lumivora/lumivora-window.so", "cannot open the display"},
      {"bin/lumivora", "", "cannot find the window library lumivora-window.so"},
  };
  for (const auto& layout : layouts) {
    TempDir home;
    const fs::path program = fs::path(home.path()) / "copy" / layout.program;
    place_copy(built / "lumivora", program);
    if (*layout.library) place_copy(built / "lumivora-window.so", fs::path(home.path()) / "copy" / layout.library);
    const ExitAnswer answer = start_windowed(home, program.string());
    EXPECT_EQ(answer.code, 101) << layout.program;
    EXPECT_NE(answer.stderr_text.find(layout.message), std::string::npos)
        << layout.program << ": " << answer.stderr_text;
  }
}

// A headless copy of the program uses the video and HEIF libraries for the
// capability answer and the secure-storage library for a secret; without
// them it says which library it cannot find, as the system opener does
// (with the library there it would start a browser, so that layout is not
// asked to open a page).
TEST(Startup, RunTimeLibrariesAreFoundBesideTheProgramOrInItsInstalledPlace) {
  struct Layout {
    const char* program;  // where the copy of the program goes
    const char* modules;  // the folder the run-time libraries go into; null: nowhere
  };
  const Layout layouts[] = {{"lumivora", ""}, {"bin/lumivora", "lib/lumivora"}, {"bin/lumivora", nullptr}};
  for (const auto& layout : layouts) {
    TempDir home;
    const fs::path copy = fs::path(home.path()) / "copy";
    place_copy(fs::path(LUMIVORA_BINARY_DIR) / "src/app/lumivora", copy / layout.program);
    if (layout.modules)
      for (const fs::path& module : built_modules()) place_copy(module, copy / layout.modules / module.filename());
    Program::Options options;
    options.binary = (copy / layout.program).string();
    options.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}, {"LUMIVORA_TEST_OPENER_LOG", ""}};
    Program program(home, options);
    const HttpAnswer capabilities = program.invoke("app_capabilities");
    const HttpAnswer secret = program.invoke("read_secret", R"({"key":"oauth.access-token"})");
    ASSERT_EQ(capabilities.status, 200) << layout.program;
    if (layout.modules) {
      EXPECT_NE(capabilities.body.find(
                    R"("heic":{"available":true,"heifContainerAvailable":true,"hevcDecoderAvailable":true})"),
                std::string::npos)
          << layout.program << ": " << capabilities.body;
      EXPECT_EQ(secret.body, "null") << layout.program;
    } else {
      EXPECT_NE(capabilities.body.find(
                    R"("heic":{"available":false,"heifContainerAvailable":false,"hevcDecoderAvailable":false})"),
                std::string::npos)
          << capabilities.body;
      EXPECT_NE(capabilities.body.find(R"("tourFromVideo":false)"), std::string::npos) << capabilities.body;
      EXPECT_EQ(secret.status, 400);
      EXPECT_NE(secret.body.find("cannot find the secure storage library lumivora-secrets.so beside the program or in "
                                 "its lib/lumivora folder"),
                std::string::npos)
          << secret.body;
      const HttpAnswer opened = program.invoke("app_open_external", R"({"destination":"website"})");
      EXPECT_EQ(opened.status, 400);
      EXPECT_NE(opened.body.find("cannot find the opener library lumivora-opener.so beside the program or in its "
                                 "lib/lumivora folder"),
                std::string::npos)
          << opened.body;
    }
  }
}

}  // namespace
}  // namespace lumivora::testing::startup
