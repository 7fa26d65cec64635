// The real program under hostile load: its descriptors run out and come back,
// idle connections make room for requests, the media hosts answer HEAD with
// the real length, and photos and video ranges are served while many roots
// scan and a dialog stays open.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::front_door_load {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPhotoHost = "http://lumivora-photo.localhost";

void write_mp4(const std::string& path) {
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=256x128:rate=10:duration=2 -c:v libx264 "
      "-pix_fmt yuv420p '" +
      path + "' </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

json::Value parse(const std::string& text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// CPU time the process has used, in clock ticks.
long cpu_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

// A program with a scripted folder dialog and a reader of "library:changed".
class Library {
 public:
  explicit Library(const TempDir& home) : answers_(home) {
    program_ = std::make_unique<Program>(
        home, Program::Options{{"--headless"}, {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers_.path()}}, "", true});
    changed_ = std::make_unique<EventStream>(*program_);
  }
  ~Library() {
    changed_.reset();
    program_->terminate();
    EXPECT_EQ(program_->wait(), 0) << program_->stderr_text();
  }

  Program& program() { return *program_; }
  void answer_dialog(const std::string& line) { answers_.answer(line); }

  // Reads the changes that have arrived by now (or within `patience`) and
  // answers the roots whose scan completed among them.
  std::set<std::string> completed_scans(std::chrono::milliseconds patience = 1ms) {
    while (auto event = changed_->next("library:changed", patience)) {
      const json::Value payload = parse(*event);
      if (text_of(payload, "reason") == "scanComplete") completed_.insert(text_of(payload, "rootId"));
    }
    return completed_;
  }

  void await_scan(const std::string& root_id) {
    const auto deadline = Clock::now() + 60s;
    while (!completed_scans(100ms).contains(root_id) && Clock::now() < deadline) {}
    ASSERT_TRUE(completed_.contains(root_id)) << "the scan of " << root_id << " did not end";
  }

  std::string add_root(const std::string& folder) {
    answer_dialog(folder);
    const auto added = program_->invoke("library_add_root");
    EXPECT_EQ(added.status, 200) << added.body;
    return text_of(parse(added.body), "id");
  }

  HttpAnswer media(const std::string& method, std::string_view host, const std::string& url,
                   std::map<std::string, std::string> headers = {}) const {
    const std::string base = "http://" + std::string(host);
    EXPECT_TRUE(url.starts_with(base)) << url;
    headers["Host"] = program_->host(std::string(host));
    headers["X-Lumivora-Token"] = program_->token();
    auto path = url.substr(base.size());
    if (path.starts_with(":")) path = path.substr(path.find('/'));
    return program_->request(method, path, headers);
  }

 private:
  DialogAnswers answers_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> changed_;
  std::set<std::string> completed_;
};

TEST(FrontDoorUnderLoad, ServesAgainAfterItsDescriptorsRanOutUnderIdleConnections) {
  // The attacker's 1,500 connections need descriptors of this test process.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 1700) GTEST_SKIP() << "needs 1,700 descriptors";
  own.rlim_cur = own.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(own.rlim_max, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

  TempDir home;
  Program p(home, {});
  ASSERT_EQ(p.invoke("settings_get").status, 200);
  const std::size_t descriptors = open_descriptors(p.pid());
  const std::size_t threads = thread_count(p.pid());
  // The limit the program started with, lowered under it as prlimit does.
  const rlimit lowered{256, 256};
  ASSERT_EQ(::prlimit(p.pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);

  std::vector<int> idle;
  for (int i = 0; i < 1500; ++i)
    if (const int fd = connect_to(p.port()); fd >= 0) idle.push_back(fd);
  ASSERT_GT(idle.size(), 1000u);

  // While they stay open, a request with its bytes on the way is answered.
  const auto during = p.invoke("settings_get");
  EXPECT_EQ(during.status, 200) << during.body;
  // Nothing spins while the attacker waits: the program is idle but for the
  // connections it evicts to make room.
  const long before = cpu_ticks(p.pid());
  const auto quiet = p.invoke("settings_get");
  EXPECT_EQ(quiet.status, 200);
  std::this_thread::sleep_for(2s);  // a window to measure, not a wait for a state
  const long used = cpu_ticks(p.pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "CPU ticks used in 2 s with idle connections held";

  for (int fd : idle) ::close(fd);
  // The attacker has gone: the program gives back what it held and answers.
  const auto deadline = Clock::now() + 30s;
  while (open_descriptors(p.pid()) > descriptors + 2 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_LE(open_descriptors(p.pid()), descriptors + 2);
  EXPECT_EQ(p.invoke("settings_get").status, 200);
  EXPECT_LE(thread_count(p.pid()), threads + 4) << "no thread per connection";
}

TEST(FrontDoorUnderLoad, MediaHostsAnswerHeadWithTheLengthAGetWould) {
  TempDir home;
  using namespace photo_engine_test;
  fs::create_directories(home.path() + "/Trip");
  write_jpeg(home.path() + "/Trip/pano.jpg", solid(1024, 512, 40, 90, 160));
  const std::string clip = home.path() + "/clip.mp4";
  write_mp4(clip);
  Library library(home);
  library.await_scan(library.add_root(home.path() + "/Trip"));
  json::Value page = parse(library.program().invoke("photo_list", "{}").body);
  ASSERT_EQ(page["items"].as_array().size(), 1u);
  const std::string thumbnail = text_of(page["items"].as_array()[0], "thumbnailUrl");
  library.answer_dialog(clip);
  ASSERT_EQ(library.program().invoke("video_choose").status, 200);
  json::Value session = parse(library.program().invoke("video_open", R"({"path":")" + clip + R"("})").body);
  const std::string stream = text_of(session["streams"].as_array().at(0), "url");

  struct Case {
    std::string_view host;
    std::string url;
    std::map<std::string, std::string> headers;
  };
  for (const Case& c : {Case{"lumivora-photo.localhost", thumbnail, {}}, Case{"lumivora-video.localhost", stream, {}},
                        Case{"lumivora-video.localhost", stream, {{"Range", "bytes=100-"}}}}) {
    const auto get = library.media("GET", c.host, c.url, c.headers);
    const auto head = library.media("HEAD", c.host, c.url, c.headers);
    ASSERT_GE(get.body.size(), 100u) << c.url;
    EXPECT_EQ(head.status, get.status) << c.url;
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size())) << c.url;
    EXPECT_TRUE(head.body.empty()) << c.url;
  }
}

TEST(FrontDoorUnderLoad, PhotosAndVideoRangesAreServedWhileTenRootsScanAndADialogIsOpen) {
  TempDir home;
  using namespace photo_engine_test;
  fs::create_directories(home.path() + "/Home");
  write_jpeg(home.path() + "/Home/pano.jpg", solid(1024, 512, 40, 90, 160));
  const std::string clip = home.path() + "/clip.mp4";
  write_mp4(clip);
  // Ten folders of many panoramas: each scan makes every thumbnail.
  const std::string sample = home.path() + "/sample.jpg";
  write_jpeg(sample, solid(3072, 1536, 120, 80, 40));
  std::vector<std::string> folders;
  for (int f = 0; f < 10; ++f) {
    folders.push_back(home.path() + "/Roots/" + std::to_string(f));
    fs::create_directories(folders.back());
    for (int i = 0; i < 40; ++i) fs::copy_file(sample, folders.back() + "/" + std::to_string(i) + ".jpg");
  }

  std::vector<std::future<HttpAnswer>> adds;  // outlives the program: the open dialog ends with it
  Library library(home);
  Program& p = library.program();
  library.await_scan(library.add_root(home.path() + "/Home"));
  json::Value page = parse(p.invoke("photo_list", "{}").body);
  ASSERT_EQ(page["items"].as_array().size(), 1u);
  const std::string photo_id = text_of(page["items"].as_array()[0], "id");
  library.answer_dialog(clip);
  ASSERT_EQ(p.invoke("video_choose").status, 200);
  json::Value session = parse(p.invoke("video_open", R"({"path":")" + clip + R"("})").body);
  const std::string stream = text_of(session["streams"].as_array().at(0), "url");

  // Eleven folder dialogs at once: ten answer a folder, one stays open.
  library.answer_dialog("hold");
  for (const auto& folder : folders) library.answer_dialog(folder);
  for (int i = 0; i < 11; ++i)
    adds.push_back(std::async(std::launch::async, [&p] { return p.invoke("library_add_root"); }));
  std::set<std::string> scanning;
  std::size_t answered = 0;
  const auto deadline = Clock::now() + 60s;
  while (answered < 10 && Clock::now() < deadline) {
    for (auto& add : adds) {
      if (!add.valid() || add.wait_for(10ms) != std::future_status::ready) continue;
      const HttpAnswer answer = add.get();
      ASSERT_EQ(answer.status, 200) << answer.body;
      scanning.insert(text_of(parse(answer.body), "id"));
      ++answered;
    }
  }
  ASSERT_EQ(scanning.size(), 10u) << "ten roots added while one dialog stays open";

  // The dialog is open and the scans run: short requests do not wait for them.
  const auto got = p.invoke("photo_get", R"({"photoId":")" + photo_id + R"("})");
  EXPECT_EQ(got.status, 200) << got.body;
  const auto range = library.media("GET", "lumivora-video.localhost", stream, {{"Range", "bytes=0-999"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body.size(), 1000u);
  std::size_t ended = 0;
  for (const auto& id : library.completed_scans()) ended += scanning.count(id);
  EXPECT_LT(ended, scanning.size()) << "every scan had ended before the photo and the range were served";

  for (const auto& id : scanning) library.await_scan(id);
  // The open dialog still waits; the program's end closes it.
  for (auto& add : adds)
    if (add.valid()) {
      EXPECT_EQ(add.wait_for(0s), std::future_status::timeout);
    }
}

}  // namespace
}  // namespace lumivora::testing::front_door_load
