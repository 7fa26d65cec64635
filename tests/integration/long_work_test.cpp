// Long work beside short work through the real program: twelve edited exports
// and four tour scans at once, with a thumbnail and a plain command asked for
// while they run; every one of them answers, the exports and scans with their
// progress events and results as when run alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <vector>

#include "fixtures.h"
#include "json/json.h"
#include "program.h"
#include "walk_clip.h"

namespace lumivora::testing::long_work {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The panoramas, the edit sessions, the queued save answers and the distinct written paths all
// have to come to this number.
constexpr int kExports = 12;
constexpr int kScans = 4;
const char* const kTours[kScans] = {"3f2b8c1e-6d4a-4f7b-9a2e-1c5d8e9f0a11", "7a1d2e3f-4b5c-4d6e-8f90-a1b2c3d4e5f6",
                                    "0b9c8d7e-6f5a-4b3c-9d2e-1f0a9b8c7d6e", "5e4d3c2b-1a09-4f8e-8d7c-6b5a49382716"};

// A text that does not parse is recorded as a failure and gives a default Value, so the caller
// goes on. ASSERT cannot stand here, as it needs a function that returns void.
json::Value parsed(const std::string& text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

std::string json_string(const std::string& text) { return json::write_json(json::Value(text)); }

// The clip is rendered on the first call and kept for the rest of the process, so the scans share
// one file. The process id in the folder name keeps test processes that run side by side from
// writing over each other's clip.
const tour::testing::WalkClip& walk_clip() {
  static const tour::testing::WalkClip clip = [] {
    const fs::path dir = fs::temp_directory_path() / ("long-work-it-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return tour::testing::render_walk_clip(dir / "walk.mp4", {{0.5, 0, 0}, {6, 0, 1.5}, {0.5, 0, 0}}, 640);
  }();
  return clip;
}

struct Edit {
  std::string session_id;
  json::Value document;
};

class LongWork {
 public:
  LongWork() : answers_(home_) {
    program_ = std::make_unique<Program>(
        home_, Program::Options{{"--headless"}, {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers_.path()}}, "", true});
    events_ = std::make_unique<EventStream>(*program_);
  }
  // The stream closes before SIGTERM is sent, and the exit code has to be 0: a program that had to
  // be killed gives -1 from wait() and fails the test. The Program destructor then finds the
  // status already kept and leaves the process alone.
  ~LongWork() {
    events_.reset();
    program_->terminate();
    EXPECT_EQ(program_->wait(), 0) << program_->stderr_text();
  }

  Program& program() { return *program_; }
  const TempDir& home() const { return home_; }
  void answer(const std::string& line) { answers_.answer(line); }
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    const auto answer = program_->invoke(command, args);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return parsed(answer.body);
  }

  // `count` panoramas scanned into one library folder; the photo list's items.
  std::vector<json::Value> add_panoramas(int count, std::uint32_t width) {
    const std::string folder = home_.path() + "/pictures";
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i)
      photo_engine_test::write_jpeg(folder + "/pano-" + std::to_string(i) + ".jpg",
                                    photo_engine_test::solid(width, width / 2, 40 + 10 * i, 120, 150));
    // ok() blocks until the command replies, so the folder has to be waiting as a dialog answer
    // before the command is sent.
    answer(folder);
    ok("library_add_root");
    // The 120 seconds apply to each wait, not to the whole scan. If the stream goes quiet or
    // closes, the loop ends as well, and the photo count checked by the test shows what is
    // missing.
    while (auto changed = events_->next("library:changed", 120s))
      if (changed->find("scanComplete") != std::string::npos) break;
    return parsed(program_->invoke("photo_list", R"({"query":{}})").body).find("items")->as_array();
  }
  Edit begin_edit(const std::string& photo_id) {
    const auto session = ok("photo_edit_begin", R"({"photoId":)" + json_string(photo_id) + "}");
    return {session.find("id")->as_string(), *session.find("document")};
  }
  std::string open_video(const std::string& path) {
    answer(path);
    ok("video_choose");
    return ok("video_open", R"({"path":)" + json_string(path) + "}").find("id")->as_string();
  }
  HttpAnswer photo(const std::string& url) {
    // ".localhost/" is 11 characters, so adding 10 lands on its slash and the path keeps it. The
    // connection goes to the same loopback port as the commands; the Host header is what names the
    // photo host.
    const std::string path = url.substr(url.find(".localhost/") + 10);
    return program_->request(
        "GET", path, {{"Host", program_->host("lumivora-photo.localhost")}, {"X-Lumivora-Token", program_->token()}});
  }
  EventStream& events() { return *events_; }

 private:
  // Members are destroyed in reverse order, so the stream, the program and the dialog answers are
  // gone before the folder they use is removed.
  TempDir home_;
  DialogAnswers answers_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> events_;
};

std::string export_args(const Edit& edit, int index) {
  json::Value input = json::Value::object();
  input["sessionId"] = edit.session_id;
  input["document"] = edit.document;
  input["format"] = std::string("jpeg");
  input["suggestedFileName"] = "pano-" + std::to_string(index) + "-edited.jpg";
  json::Value args = json::Value::object();
  args["input"] = input;
  return json::write_json(args);
}

TEST(LongWork, ExportsAndTourScansAtOnceLeaveThumbnailsAndCommandsAnswering) {
  const auto& clip = walk_clip();
  LongWork app;
  const auto photos = app.add_panoramas(kExports, 2048);
  ASSERT_EQ(photos.size(), static_cast<std::size_t>(kExports));
  std::vector<Edit> edits;
  for (const auto& photo : photos) edits.push_back(app.begin_edit(photo.find("id")->as_string()));
  std::vector<std::string> videos;
  for (int i = 0; i < kScans; ++i) videos.push_back(app.open_video(clip.path.string()));
  const std::string out = app.home().path() + "/exports";
  fs::create_directories(out);
  // The save dialogs answer in the order the exports ask; each file is told apart by its answer.
  for (int i = 0; i < kExports; ++i) app.answer(out + "/export-" + std::to_string(i) + ".jpg");

  // Declared after app and so destroyed before it: a future from std::async waits for its thread,
  // and an ASSERT that returns early cannot take the Program away from a running call.
  std::vector<std::future<HttpAnswer>> exports, scans;
  // std::launch::async gives each call its own thread; the default policy may put the work off
  // until get(), and nothing would overlap. The index is copied because the loop changes it while
  // the threads start.
  for (int i = 0; i < kExports; ++i)
    exports.push_back(std::async(
        std::launch::async, [&, i] { return app.program().invoke("photo_edit_export", export_args(edits[i], i)); }));
  for (int i = 0; i < kScans; ++i)
    scans.push_back(std::async(std::launch::async, [&, i] {
      return app.program().invoke(
          "tour_find", R"({"tourId":")" + std::string(kTours[i]) + R"(","sessionId":)" + json_string(videos[i]) + "}");
    }));
  // Once the long work runs, short work still answers.
  std::optional<std::string> progress;
  while ((progress = app.events().next("photo:edit-progress", 120s)) &&
         progress->find(R"("stage":"started")") == std::string::npos) {}
  ASSERT_TRUE(progress) << app.program().stderr_text();
  const auto thumbnail = app.photo(photos.front().find("thumbnailUrl")->as_string());
  EXPECT_EQ(thumbnail.status, 200);
  EXPECT_EQ(thumbnail.headers.at("content-type"), "image/jpeg");
  EXPECT_TRUE(app.ok("app_capabilities").is_object());

  // In a set, two exports that reported the same path would leave 11 entries and fail the count
  // below.
  std::set<std::string> written;
  for (auto& done : exports) {
    const auto answer = done.get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    written.insert(parsed(answer.body).as_string());
  }
  EXPECT_EQ(written.size(), static_cast<std::size_t>(kExports));
  for (const auto& path : written) EXPECT_EQ(photo_engine_test::read_jpeg(path).width, 2048u) << path;
  // Futures are taken by index and not by finishing order, so the answer of scan i is held against
  // the tour id sent with it.
  for (int i = 0; i < kScans; ++i) {
    const auto answer = scans[i].get();
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json::Value found = parsed(answer.body);
    EXPECT_EQ(found.find("tourId")->as_string(), kTours[i]);
    EXPECT_EQ(found.find("rowTimes")->as_array().size(), static_cast<std::size_t>(clip.frames));
  }
}

}  // namespace
}  // namespace lumivora::testing::long_work
