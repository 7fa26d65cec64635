// The real program's request bodies and long answers: a snapshot's picture
// reaches the command's own size checks, slow bodies beside a command do not
// make it wait, paused video readers hold little memory and give it back, and
// a library video replaced under its answer never sends another file's bytes.
#include <gtest/gtest.h>

#include <sodium.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "bridge.h"

namespace lumivora::testing::front_door_bodies {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A JPEG's signature, then bytes that name their place.
std::string picture(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char(i * 131 + i / 4096);
  bytes.replace(0, 3, "\xFF\xD8\xFF");
  return bytes;
}

// The command's arguments written straight into one string: pictures this large would be
// copied several times over on their way through a json::Value.
std::string snapshot(const std::string& base64_text) {
  std::string body;
  body.reserve(base64_text.size() + 96);
  body += R"({"input":{"dataUrl":"data:image/jpeg;base64,)";
  body += base64_text;
  body += R"(","suggestedFileName":"view.jpg","format":"jpeg"}})";
  return body;
}

// The answer's text, or its body as it stands when that is no JSON string.
std::string saved_or_refused(Bridge& bridge, const std::string& arguments, int status) {
  const auto answer = bridge.program().invoke("snapshot_save", arguments);
  EXPECT_EQ(answer.status, status) << answer.body;
  const json::Value text = parsed(answer.body);
  return text.is_string() ? text.as_string() : answer.body;
}

TEST(FrontDoorBodies, ASnapshotPictureMeetsTheCommandsOwnSizeChecks) {
  TempDir home;
  Bridge bridge(home);
  fs::create_directories(home.path() + "/Snapshots");
  const std::string path = home.path() + "/Snapshots/view.jpg";
  {
    const std::string largest = picture(std::size_t{64} << 20);
    bridge.answer_dialog(path);
    EXPECT_EQ(saved_or_refused(bridge, snapshot(base64(largest)), 200), path);
    EXPECT_TRUE(read_file(path) == largest) << "the 64 MiB picture is saved byte for byte";
  }
  EXPECT_EQ(saved_or_refused(bridge, snapshot(base64(picture((std::size_t{64} << 20) + 1))), 400),
            "Snapshot data is empty or larger than 64 MB.");
  EXPECT_EQ(saved_or_refused(bridge, snapshot(std::string(89'478'492, 'A')), 400),
            "Snapshot data is larger than 64 MB.");
}

// A head that declares a body and sends none of it: the program answers from the head alone.
HttpAnswer declared_only(const Program& p, const std::string& command, const std::string& type, std::uint64_t length) {
  return p.raw("POST /ipc/" + command + " HTTP/1.1\r\nHost: " + p.host() + "\r\nX-Lumivora-Token: " + p.token() +
               "\r\nOrigin: " + p.origin() + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
}

TEST(FrontDoorBodies, BodiesLongerThanTheirBoundAreRefusedFromTheHead) {
  TempDir home;
  Program p(home, {});
  const auto snapshot = declared_only(p, "snapshot_save", "application/json", 200u << 20);
  EXPECT_EQ(snapshot.status, 400);
  EXPECT_EQ(snapshot.body, "\"Snapshot data is larger than 64 MB.\"");
  // Every other command keeps the usual bound.
  const auto other = declared_only(p, "settings_get", "application/json", (64u << 20) + 1);
  EXPECT_EQ(other.status, 413);
  EXPECT_EQ(other.body, "The request's body is too large");
}

TEST(FrontDoorBodies, SlowBodiesBesideACommandDoNotMakeItWait) {
  TempDir home;
  Program p(home, {});
  // Four bodies that together declare the whole body budget, a byte each.
  std::vector<int> slow;
  for (int i = 0; i < 4; ++i) {
    const int fd = connect_to(p.port());
    ASSERT_GE(fd, 0);
    const std::string head = "POST /ipc/settings_get HTTP/1.1\r\nHost: " + p.host() +
                             "\r\nX-Lumivora-Token: " + p.token() + "\r\nOrigin: " + p.origin() +
                             "\r\nContent-Type: application/octet-stream\r\nContent-Length: 134217728"
                             "\r\nExpect: 100-continue\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    char go[25];
    ASSERT_EQ(::recv(fd, go, sizeof go, MSG_WAITALL), ssize_t(sizeof go));  // the body is taken on
    ASSERT_EQ(::send(fd, "x", 1, MSG_NOSIGNAL), 1);
    slow.push_back(fd);
  }
  const auto answer = p.invoke("settings_get");
  EXPECT_EQ(answer.status, 200) << answer.body;
  for (int fd : slow) ::close(fd);
}

// About 30 MB of real video that compresses to nothing smaller, with a tail of its own (a "free" box).
void write_noise_video(const std::string& path, char tail) {
  static const std::string made = [] {
    // One file a process: cases of this program run side by side, and one that read
    // another's half-written clip would scan no video at all.
    const std::string file =
        std::string(::testing::TempDir()) + "/lumivora-noise-" + std::to_string(::getpid()) + ".mp4";
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=1280x720:r=25,geq=lum='random(1)*255':cb=128:cr=128\" "
        "-frames:v 20 -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -movflags +faststart '" +
        file + "' </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = read_file(file);
    std::remove(file.c_str());
    return bytes;
  }();
  std::ofstream(path, std::ios::binary) << made
                                        << std::string(
                                               "\0\0\0\x10"
                                               "free",
                                               8)
                                        << std::string(8, tail);
}

std::size_t resident_bytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// A library of videos in the real program, served on the video host.
class VideoLibrary {
 public:
  explicit VideoLibrary(const std::vector<std::string>& names) : bridge_(home_) {
    fs::create_directories(folder());
    char tail = 'a';
    for (const auto& name : names) write_noise_video(folder() + "/" + name, tail++);
    scan_first_photo(bridge_, folder());
    const json::Value page = bridge_.ok("photo_list", object({{"query", json::Value::object()}}));
    for (const auto& item : page.find("items")->as_array()) ids_[field(item, "fileName")] = field(item, "id");
  }
  std::string folder() const { return home_.path() + "/Videos"; }
  const TempDir& home() const { return home_; }
  std::string id(const std::string& name) { return ids_[name]; }
  Program& program() { return bridge_.program(); }

  // Asks for the whole video and reads `first` bytes of the answer (its head included).
  int start_reading(const std::string& name, std::size_t first) {
    const int fd = connect_to(program().port());
    EXPECT_GE(fd, 0);
    const timeval patience{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const std::string request = "GET /library/" + id(name) +
                                " HTTP/1.1\r\nHost: " + program().host("lumivora-video.localhost") +
                                "\r\nX-Lumivora-Token: " + program().token() + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::string some(first, '\0');
    EXPECT_EQ(::recv(fd, some.data(), first, MSG_WAITALL), ssize_t(first));
    started_[fd] = std::move(some);
    return fd;
  }
  // Reads the rest until the program ends the answer; answers the body.
  std::string finish_reading(int fd) {
    std::string all = std::move(started_[fd]);
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, std::size_t(n));
    ::close(fd);
    const auto body = all.find("\r\n\r\n");
    EXPECT_NE(body, std::string::npos);
    return body == std::string::npos ? std::string() : all.substr(body + 4);
  }

 private:
  TempDir home_;
  Bridge bridge_;
  std::map<std::string, std::string> ids_;
  std::map<int, std::string> started_;
};

TEST(FrontDoorBodies, PausedVideoReadersHoldLittleMemoryAndGiveItBack) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a sanitized program's allocator keeps what it freed: its resident size says nothing here";
#endif
  VideoLibrary library({"walk.mp4"});
  Program& p = library.program();
  const std::string whole = read_file(library.folder() + "/walk.mp4");
  EXPECT_TRUE(library.finish_reading(library.start_reading("walk.mp4", 1)) == whole);
  const std::size_t before = resident_bytes(p.pid());

  std::vector<int> paused;
  std::vector<unsigned short> ports;
  for (int i = 0; i < 100; ++i) {
    paused.push_back(library.start_reading("walk.mp4", 2048));
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(paused.back(), reinterpret_cast<sockaddr*>(&local), &length);
    ports.push_back(ntohs(local.sin_port));
  }
  // Each answer runs until its client's socket is full, then waits on it.
  for (int fd : paused) {
    poll_until(
        [fd] {
          int waiting = 0;
          ::ioctl(fd, FIONREAD, &waiting);
          return waiting >= (32 << 10);
        },
        60s);
  }
  const std::size_t held = resident_bytes(p.pid());
  // One small piece each; with a piece of the old 8 MiB each this was 800 MB.
  EXPECT_LT(held, before + (200u << 20)) << "resident while 100 readers wait: " << held << " from " << before;

  for (int fd : paused) ::close(fd);
  ASSERT_TRUE(poll_until([&] { return sockets_serving(p.pid(), ports) == 0; }, 60s));
  const std::size_t after = resident_bytes(p.pid());
  EXPECT_LT(after, before + (32u << 20)) << "resident after the readers left: " << after << " from " << before;
}

TEST(FrontDoorBodies, AVideoReplacedUnderItsAnswerNeverSendsAnotherFilesBytes) {
  VideoLibrary library({"linked.mp4", "renamed.mp4", "rewritten.mp4"});
  const std::string outside = library.home().path() + "/outside.mp4";
  std::ofstream(outside, std::ios::binary) << std::string(30u << 20, 'X');
  const std::string folder = library.folder();
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const std::string& path)> change;
    bool ends_short;
  } cases[] = {
      {"a link to a file outside the library renamed over it", "linked.mp4",
       [&](const std::string& path) {
         fs::create_symlink(outside, path + ".link");
         fs::rename(path + ".link", path);
       },
       false},
      {"another file renamed over it", "renamed.mp4",
       [&](const std::string& path) {
         const auto size = fs::file_size(path);
         std::ofstream(path + ".new", std::ios::binary) << std::string(size, 'R');
         fs::rename(path + ".new", path);
       },
       false},
      {"the file itself written over", "rewritten.mp4",
       [&](const std::string& path) {
         const auto was = fs::last_write_time(path);
         const auto size = fs::file_size(path);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'W');
         fs::last_write_time(path, was + 10s);  // a change the clock's granularity cannot hide
       },
       true},
  };
  for (const auto& c : cases) {
    const std::string path = folder + "/" + c.name;
    const std::string original = read_file(path);
    const int fd = library.start_reading(c.name, 1u << 20);
    c.change(path);
    const std::string body = library.finish_reading(fd);
    EXPECT_TRUE(original.starts_with(body)) << c.what << ": bytes of another file or of the new one";
    if (c.ends_short) {
      EXPECT_LT(body.size(), original.size()) << c.what;
    } else {
      EXPECT_EQ(body.size(), original.size()) << c.what;
    }
  }
}

}  // namespace
}  // namespace lumivora::testing::front_door_bodies
