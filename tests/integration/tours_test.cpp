// Tours through the real program: a tour found from a rendered walk-through
// clip with its progress, re-picked, its scene pictures served and saved as
// photos, a publish record kept across a restart, and a cancelled search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "json/json.h"
#include "program.h"
#include "walk_clip.h"

namespace lumivora::testing::tours {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both ids are well-formed UUIDs, because the search refuses any other form. The first test uses
// the second id only as the name of a planted link, while the cancelled search uses it as its own
// id.
constexpr const char* kTourA = "3f2b8c1e-6d4a-4f7b-9a2e-1c5d8e9f0a11";
constexpr const char* kTourB = "7a1d2e3f-4b5c-4d6e-8f90-a1b2c3d4e5f6";

// Text that is not JSON marks the test as failed but still yields a default value, so the caller
// runs on and the bad text is printed once.
json::Value parse(const std::string& text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

// Opened in binary mode because the results are compared byte for byte with served pictures.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A walk long enough for a few stops at the default density (15 path units).
const tour::testing::WalkClip& walk_clip() {
  // A static local is rendered on the first call and then shared by the tests of this process. The
  // process id in the folder name keeps test processes that run side by side from writing over
  // each other's clip.
  static const tour::testing::WalkClip clip = [] {
    const fs::path dir = fs::temp_directory_path() / ("tours-it-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return tour::testing::render_walk_clip(dir / "walk.mp4", {{0.5, 0, 0}, {6, 0, 1.5}, {0.5, 0, 0}}, 640);
  }();
  return clip;
}

// One run of the program over a home folder, with the file that answers its dialogs and a stream
// of its events. Destroying one object and building another on the same home is how a test
// restarts the program, so two must not overlap on one home.
class Tours {
 public:
  explicit Tours(const TempDir& home) : answers_(home.path() + "/dialog-answers.txt") {
    // Append mode creates the file when it is absent and keeps the lines of an earlier run on the
    // same home.
    std::ofstream{answers_, std::ios::app};
    program_ = std::make_unique<Program>(
        home, Program::Options{{"--headless"}, {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers_}}, "", true});
    // Opened before a test can send a command, so that the events of the first command can be read
    // from it.
    events_ = std::make_unique<EventStream>(*program_);
  }
  // The stream was built on the program, so it goes first. Leaving the scope is also a check: the
  // program must end with code 0 when asked to, and its log is printed if it does not.
  ~Tours() {
    events_.reset();
    program_->terminate();
    EXPECT_EQ(program_->wait(), 0) << program_->stderr_text();
  }
  Program& program() { return *program_; }
  EventStream& events() { return *events_; }
  // The temporary stream is closed at the end of the statement, so the line is in the file before
  // the next command is sent.
  void answer_dialog(const std::string& line) { std::ofstream(answers_, std::ios::app) << line << "\n"; }
  HttpAnswer invoke(const std::string& command, const std::string& args) { return program_->invoke(command, args); }
  // A status other than 200 is recorded without stopping the test, and the body is parsed all the
  // same.
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    const auto answer = invoke(command, args);
    EXPECT_EQ(answer.status, 200) << command << " " << args << ": " << answer.body;
    return parse(answer.body);
  }
  // Takes the JSON quotes off a message, so callers compare plain text. A body that is not a JSON
  // string comes back as it is.
  std::string refused(const std::string& command, const std::string& args) {
    const auto answer = invoke(command, args);
    EXPECT_EQ(answer.status, 400) << command << " " << args << ": " << answer.body;
    const auto message = parse(answer.body);
    return message.is_string() ? message.as_string() : answer.body;
  }
  // Chosen in the open dialog first, as the page does it.
  std::string open_video(const std::string& path) {
    // The answer must be in the file before the command that opens the dialog.
    answer_dialog(path);
    ok("video_choose");
    // The path goes through the JSON writer so that quotes or backslashes in it are escaped.
    const json::Value session = ok("video_open", "{\"path\":" + json::write_json(json::Value(path)) + "}");
    return session.is_object() ? session.find("id")->as_string() : std::string();
  }
  HttpAnswer photo(const std::string& url, std::map<std::string, std::string> headers = {}) {
    const std::string path = url.substr(url.find(".localhost/") + 10);
    headers["Host"] = program_->host("lumivora-photo.localhost");
    headers["X-Lumivora-Token"] = program_->token();
    return program_->request("GET", path, headers);
  }

 private:
  std::string answers_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> events_;
};

// The ids are inserted without escaping, so they must not contain quotes or backslashes.
std::string find_args(const std::string& tour, const std::string& session) {
  return "{\"tourId\":\"" + std::string(tour) + "\",\"sessionId\":\"" + session + "\"}";
}

// Searches the whole home for the first directory with this name, so the tests do not depend on
// where the cache lies. The path is empty when there is none.
fs::path tours_folder(const TempDir& home) {
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    if (entry.is_directory() && entry.path().filename() == "tours") return entry.path();
  return {};
}

TEST(Tours, FoundFromAWalkThroughClipPickedServedSavedAndKeptAcrossARestart) {
  TempDir home;
  const auto& clip = walk_clip();
  const std::string saved = home.path() + "/saved";
  fs::create_directories(saved);
  // Declared outside the block because the second run needs a row number that the first run found.
  json::Value scenes;
  {
    Tours app(home);
    EXPECT_EQ(app.ok("app_capabilities").find("tourFromVideo")->as_bool(), true);
    const std::string session = app.open_video(clip.path.string());
    // This call answers only when the search is over. The progress events are read afterwards, so
    // they wait in the stream until then.
    const json::Value found = app.ok("tour_find", find_args(kTourA, session));
    ASSERT_TRUE(found.is_object());
    EXPECT_EQ(found.find("tourId")->as_string(), kTourA);
    EXPECT_FALSE(found.find("noWalk")->as_bool());
    // There is one row for each frame of the clip.
    EXPECT_EQ(found.find("rowTimes")->as_array().size(), static_cast<std::size_t>(clip.frames));
    EXPECT_NEAR(found.find("frameRate")->as_double(), 30, 0.01);
    const auto& path = found.find("path")->as_array();
    ASSERT_FALSE(path.empty());
    const json::Value& picked = *found.find("picked");
    const std::size_t stops = picked.find("stops")->as_array().size();
    EXPECT_GE(stops, 2u);
    // Copied out of the answer, with one scene expected for each stop of the first pick.
    scenes = *found.find("scenes");
    ASSERT_EQ(scenes.as_array().size(), stops);

    // Progress: "scan" up to nine tenths, then one forced "scenes" event per stop, ending at 1.
    double last_fraction = -1;
    // The loop ends at the last expected "scenes" event: with 3 stops, at the third one. Five
    // seconds of silence end it too, so a missing event shows up as a wrong count and not as a
    // hang.
    int scene_events = 0;
    bool glimpses = false;
    for (;;) {
      auto event = app.events().next("tour:progress", 5s);
      if (!event) break;
      const json::Value p = parse(*event);
      EXPECT_EQ(p.find("tourId")->as_string(), kTourA);
      // The fraction may stand still but never go back. The starting value of -1 lets a first
      // event at 0 pass.
      EXPECT_GE(p.find("fraction")->as_double(), last_fraction);
      last_fraction = p.find("fraction")->as_double();
      if (p.find("phase")->as_string() == "scenes") ++scene_events;
      if (p.find("glimpses")->is_array() && !p.find("glimpses")->as_array().empty()) {
        glimpses = true;
        EXPECT_TRUE(p.find("glimpses")->as_array()[0].as_string().starts_with("data:image/jpeg;base64,"));
      }
      if (scene_events == static_cast<int>(stops)) break;
    }
    EXPECT_EQ(scene_events, static_cast<int>(stops));
    EXPECT_DOUBLE_EQ(last_fraction, 1.0);
    EXPECT_TRUE(glimpses);

    // Scene pictures and thumbnails through the photo scheme, in the ranges asked.
    const json::Value& first = scenes.as_array()[0];
    // The width equals the 640 the clip was rendered with, and the height is half of it, the 2:1
    // shape of a full photo sphere.
    EXPECT_EQ(first.find("width")->as_uint(), 640u);
    EXPECT_EQ(first.find("height")->as_uint(), 320u);
    const auto picture = app.photo(first.find("url")->as_string());
    ASSERT_EQ(picture.status, 200) << picture.body;
    EXPECT_EQ(picture.headers.at("content-type"), "image/jpeg");
    EXPECT_EQ(picture.body.size(), first.find("fileSize")->as_uint());
    EXPECT_NE(picture.body.find("GPano:ProjectionType"), std::string::npos);
    // Both ends of a byte range count, so 0-99 is 100 bytes. The content range still names the
    // size of the whole picture.
    const auto piece = app.photo(first.find("url")->as_string(), {{"Range", "bytes=0-99"}});
    EXPECT_EQ(piece.status, 206);
    EXPECT_EQ(piece.body, picture.body.substr(0, 100));
    EXPECT_EQ(piece.headers.at("content-range"), "bytes 0-99/" + std::to_string(picture.body.size()));
    const auto thumb = app.photo(first.find("thumbnailUrl")->as_string());
    ASSERT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.body.size(), first.find("thumbnailSize")->as_uint());
    const std::string row = std::to_string(first.find("row")->as_uint());
    // The answer is the JPEG itself and not JSON, so the helper that parses answers cannot be used
    // here.
    const auto bytes = app.program().invoke("tour_scene_thumbnail",
                                            "{\"tourId\":\"" + std::string(kTourA) + "\",\"row\":" + row + "}");
    EXPECT_EQ(bytes.status, 200);
    EXPECT_EQ(bytes.body, thumb.body);
    EXPECT_EQ(app.photo("http://lumivora-photo.localhost/tour/" + std::string(kTourA) + "/scene-1.png").status, 404);
    // Links planted in the tour cache are never followed: a picture, or a whole tour folder.
    {
      const fs::path tours = tours_folder(home);
      const std::string secret = home.file("secret.jpg", "private bytes");
      fs::create_symlink(secret, tours / kTourA / "scene-999999.jpg");
      // A real picture lies behind this link under the requested name, so a 404 can only come from
      // refusing the link, not from an absent file.
      fs::create_directory_symlink(tours / kTourA, tours / kTourB);
      const std::string base = "http://lumivora-photo.localhost/tour/";
      for (const std::string& planted :
           {base + kTourA + "/scene-999999.jpg", base + kTourB + "/scene-" + row + ".jpg"}) {
        const auto refused = app.photo(planted);
        EXPECT_EQ(refused.status, 404) << planted;
        EXPECT_EQ(refused.body, "The tour's picture is unavailable") << planted;
      }
      // Removing a link leaves its target alone, so the real tour folder survives for the checks
      // below.
      fs::remove(tours / kTourA / "scene-999999.jpg");
      fs::remove(tours / kTourB);
    }

    // Re-picks at the sparsest and densest rows; a row rendered twice answers twice, the same.
    const json::Value sparse = app.ok("tour_pick", "{\"tourId\":\"" + std::string(kTourA) + "\",\"density\":0}");
    const json::Value dense = app.ok("tour_pick", "{\"tourId\":\"" + std::string(kTourA) + "\",\"density\":9}");
    // Densities outside the range are moved to its nearest end: 0 becomes 1 and 9 becomes 5.
    EXPECT_EQ(sparse.find("density")->as_uint(), 1u);
    EXPECT_EQ(dense.find("density")->as_uint(), 5u);
    // The first pick says the density that made it, and picking at that density again gives the same scenes.
    const json::Value& first_pick = *found.find("picked");
    EXPECT_EQ(first_pick.find("density")->as_uint(), 3u);
    const json::Value again = app.ok("tour_pick", "{\"tourId\":\"" + std::string(kTourA) + "\",\"density\":3}");
    EXPECT_EQ(json::write_json(again), json::write_json(first_pick));
    EXPECT_GT(dense.find("stops")->as_array().size(), sparse.find("stops")->as_array().size());
    const json::Value twice =
        app.ok("tour_render", "{\"tourId\":\"" + std::string(kTourA) + "\",\"rows\":[" + row + "," + row + "]}");
    ASSERT_EQ(twice.as_array().size(), 2u);
    // The whole description is compared as text, so a repeated render must also keep the hash and
    // the sizes.
    EXPECT_EQ(json::write_json(twice.as_array()[0]), json::write_json(first));
    EXPECT_EQ(app.refused("tour_render", "{\"tourId\":\"" + std::string(kTourA) + "\",\"rows\":[99999]}"),
              "That moment isn't in the video.");

    // Saved as photos: cleaned names, created beside what is there, photo-sphere metadata kept.
    std::ofstream(saved + "/Walk 01 Hall.jpg") << "taken";
    // The target folder is asked for in a dialog, so its answer is queued before the command.
    app.answer_dialog(saved);
    const std::string photos = "{\"tourId\":\"" + std::string(kTourA) +
                               "\",\"title\":\" Walk \",\"photos\":[{\"row\":" + row +
                               ",\"name\":\"Hall\"},{\"row\":" + row + ",\"name\":\"a/b:c\"}]}";
    const json::Value written = app.ok("tour_save_photos", photos);
    ASSERT_TRUE(written.is_object()) << json::write_json(written);
    EXPECT_EQ(written.find("folder")->as_string(), saved);
    const auto& files = written.find("files")->as_array();
    ASSERT_EQ(files.size(), 2u);
    // A name is made of the trimmed title, the two-digit position and the cleaned scene name. The
    // first would be "Walk 01 Hall.jpg", which is taken, so " 2" is added. In the second, the
    // slash and the colon turn into dashes.
    EXPECT_EQ(files[0].as_string(), saved + "/Walk 01 Hall 2.jpg");
    EXPECT_EQ(files[1].as_string(), saved + "/Walk 02 a-b-c.jpg");
    EXPECT_EQ(slurp(files[0].as_string()), picture.body);
    EXPECT_EQ(slurp(saved + "/Walk 01 Hall.jpg"), "taken");
    EXPECT_EQ(
        app.refused("tour_save_photos", "{\"tourId\":\"" + std::string(kTourA) + "\",\"title\":\"\",\"photos\":[]}"),
        "Save from 1 to 500 scenes at once.");

    // A publish record for the scene.
    const std::string sha = first.find("sha256")->as_string();
    // The local id "s1" ties the row in the scene list to the hash and size in the request. The
    // hash and size are those of the picture just served.
    const std::string record = "{\"version\":1,\"updatedAt\":5,\"scenes\":[{\"localId\":\"s1\",\"row\":" + row +
                               "}],\"request\":{\"scenes\":[{\"localId\":\"s1\",\"sha256\":\"" + sha +
                               "\",\"fileSize\":" + std::to_string(picture.body.size()) + "}]}}";
    app.ok("tour_publish_keep", "{\"tourId\":\"" + std::string(kTourA) + "\",\"record\":" + record + "}");
    // A refused record does not replace the kept one: the run after this still lists a single
    // record with its time of 5.
    EXPECT_EQ(app.refused("tour_publish_keep", "{\"tourId\":\"" + std::string(kTourA) + "\",\"record\":[]}"),
              "This saved publish can't be read.");
  }

  // After a restart the record is listed and the tour reopens from it.
  Tours app(home);
  const json::Value listed = app.ok("tour_publishes_saved");
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("tourId")->as_string(), kTourA);
  EXPECT_TRUE(listed.as_array()[0].find("photos")->as_bool());
  EXPECT_EQ(listed.as_array()[0].find("record")->find("updatedAt")->as_uint(), 5u);
  const std::string row = std::to_string(scenes.as_array()[0].find("row")->as_uint());
  const std::string thumb_args = "{\"tourId\":\"" + std::string(kTourA) + "\",\"row\":" + row + "}";
  // A listed tour is not yet an open one. Its pictures are refused until it is reopened from the
  // record.
  EXPECT_EQ(app.refused("tour_scene_thumbnail", thumb_args), "This tour is no longer open. Find its scenes again.");
  app.ok("tour_publish_reopen", "{\"tourId\":\"" + std::string(kTourA) + "\"}");
  EXPECT_EQ(app.program().invoke("tour_scene_thumbnail", thumb_args).status, 200);
  // Discarding removes both the folder with the pictures and the publish record.
  app.ok("tour_discard", "{\"tourId\":\"" + std::string(kTourA) + "\"}");
  EXPECT_FALSE(fs::exists(tours_folder(home) / kTourA));
  EXPECT_TRUE(app.ok("tour_publishes_saved").as_array().empty());
}

TEST(Tours, ACancelledSearchAnswersCancelledAndLeavesNothing) {
  TempDir home;
  Tours app(home);
  const std::string session = app.open_video(walk_clip().path.string());
  EXPECT_EQ(app.refused("tour_find", find_args("not-a-uuid", session)), "A tour's ID must be a UUID");
  EXPECT_EQ(app.refused("tour_find", find_args(kTourB, "no-such-session")),
            "This video is no longer open. Open it again.");
  // The command does not answer while the search runs, so it gets its own thread. If an assertion
  // below ends the test early, the future's destructor still waits for that thread.
  auto search = std::async(std::launch::async, [&] { return app.invoke("tour_find", find_args(kTourB, session)); });
  // The first progress event proves that the search is under way, so the cancel below meets a
  // running search and not one that has yet to begin.
  ASSERT_TRUE(app.events().next("tour:progress", 60s).has_value()) << "the search never reported";
  // A running search and a cancelled one are refused with different messages, and the same call
  // after the cancel shows the other.
  EXPECT_EQ(app.refused("tour_pick", "{\"tourId\":\"" + std::string(kTourB) + "\",\"density\":3}"),
            "This tour's scenes haven't been found yet.");
  app.ok("tour_cancel", "{\"tourId\":\"" + std::string(kTourB) + "\"}");
  const HttpAnswer answer = search.get();
  EXPECT_EQ(answer.status, 400);
  // This is the raw body, so the quotes of the JSON string are part of it.
  EXPECT_EQ(answer.body, "\"cancelled\"");
  EXPECT_EQ(app.refused("tour_pick", "{\"tourId\":\"" + std::string(kTourB) + "\",\"density\":3}"),
            "This tour is no longer open. Find its scenes again.");
  EXPECT_FALSE(fs::exists(tours_folder(home) / kTourB));
  // Unknown and malformed ids change nothing.
  app.ok("tour_cancel", "{\"tourId\":\"whatever\"}");
  app.ok("tour_discard", "{\"tourId\":\"whatever\"}");
}

}  // namespace
}  // namespace lumivora::testing::tours
