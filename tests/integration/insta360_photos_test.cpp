// Insta360 photos through the real program: imported from a library folder as
// the panoramas they stitch into, shown stitched through the photo scheme, and
// exported as JPEG files through the save dialog and the folder picker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "fixtures.h"
#include "insp_fixture.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::insta360_photos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own temporary home and a headless program started in it. The fixture writes
// two bracket shots and one flat JPEG, adds their folder through a scripted dialog, waits for the
// scan and maps file names to the photo ids the program chose. Tests then send commands with those
// ids, compare the JSON answers, and fetch or read back the JPEG bytes. A dialog answer has to be
// queued before the command that opens the dialog. Teardown also checks that the program exits
// with code 0.
constexpr std::string_view kPhotoHost = "http://lumivora-photo.localhost";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A parse failure is recorded but does not stop the test; the caller goes on with a default value.
json::Value parse(const std::string& text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

// Anything but a string comes back in angle brackets, so a failed comparison shows what was there:
// a null member reads "<null>" and a missing one "<absent>".
std::string text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : "<" + (m ? json::write_json(*m) : std::string("absent")) + ">";
}

std::string json_text(const std::string& message) { return json::write_json(json::Value(message)); }

class Library {
 public:
  explicit Library(const TempDir& home) : answers_(home) {
    program_ = std::make_unique<Program>(
        home, Program::Options{{"--headless"}, {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers_.path()}}, "", true});
    // The reader exists before any command is sent, so the first scan cannot finish ahead of it.
    events_ = std::make_unique<EventStream>(*program_);
  }
  ~Library() {
    // The event stream refers to the running program, so it is closed first. A nonzero exit code
    // fails the test and prints the program's stderr.
    events_.reset();
    program_->terminate();
    EXPECT_EQ(program_->wait(), 0) << program_->stderr_text();
  }

  void answer_dialog(const std::string& line) { answers_.answer(line); }
  HttpAnswer invoke(const std::string& command, const std::string& args) { return program_->invoke(command, args); }
  json::Value ok(const std::string& command, const std::string& args = "{}") {
    const auto answer = invoke(command, args);
    EXPECT_EQ(answer.status, 200) << command << " " << args << ": " << answer.body;
    return parse(answer.body);
  }
  // The body is returned unparsed, still a quoted JSON string, which is why callers compare it
  // with json_text().
  std::string refused(const std::string& command, const std::string& args) {
    const auto answer = invoke(command, args);
    EXPECT_EQ(answer.status, 400) << command << " " << args << ": " << answer.body;
    return answer.body;
  }
  // Adds the folder through the dialog and waits for its scan to complete.
  std::string add_folder(const std::string& folder) {
    answer_dialog(folder);
    const std::string id = text(ok("library_add_root"), "id");
    // Events are compared as whole text, so the key order and the absence of spaces matter here.
    const std::string done = "{\"reason\":\"scanComplete\",\"rootId\":\"" + id + "\"}";
    for (;;) {
      auto event = events_->next("library:changed", 60s);
      EXPECT_TRUE(event.has_value()) << "no scan completion";
      // Other payloads of this event are skipped. The 60 seconds apply to each event, not to the
      // whole wait, and a timeout still returns the id after recording the failure.
      if (!event || *event == done) return id;
    }
  }
  HttpAnswer fetch(const std::string& url) const {
    EXPECT_TRUE(url.starts_with(kPhotoHost)) << url;
    // Cutting the scheme and host leaves the path for the request; the Host header then tells the
    // program which host is meant.
    return program_->request(
        "GET", url.substr(kPhotoHost.size()),
        {{"Host", program_->host("lumivora-photo.localhost")}, {"X-Lumivora-Token", program_->token()}});
  }

 private:
  // Declared first because the program is started with the path of this answers file, and so
  // destroyed last.
  DialogAnswers answers_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> events_;
};

insp_fixture::RgbImage decode(const std::string& jpeg, const TempDir& home, const std::string& name) {
  const fs::path path = home.path() + "/" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the decoder opens it.
  std::ofstream(path, std::ios::binary) << jpeg;
  return insp_fixture::decode_jpeg_file(path);
}

class Insta360Photos : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder);
    // Both shots share one group and differ only in their index. The index counts from 0, while
    // the catalog's bracketShot counts from 1, so index 1 is expected as shot 2.
    insp_fixture::InspOptions shot{
        .lenses = {.tile = 320}, .capture_mode = 28, .bracket_count = 2, .bracket_group = "bracket-1"};
    shot.bracket_index = 0;
    insp_fixture::write_insp(folder + "/IMG_0001.insp", shot);
    shot.bracket_index = 1;
    insp_fixture::write_insp(folder + "/IMG_0002.insp", shot);
    photo_engine_test::write_jpeg(folder + "/flat.jpg", photo_engine_test::solid(64, 48, 10, 20, 30));
    root = library.add_folder(folder);
    const json::Value page = library.ok("photo_list", "{\"query\":{\"sort\":\"name-asc\"}}");
    for (const auto& item : page.find("items")->as_array()) ids[text(item, "fileName")] = text(item, "id");
    // A fatal failure here skips the test body, which would otherwise look up missing names and
    // send empty ids.
    ASSERT_EQ(ids.size(), 3u);
  }

  std::string photo(const std::string& name) { return "{\"photoId\":\"" + ids[name] + "\"}"; }

  // The order of these members matters: the paths and the library are built from home, and the
  // program is shut down before home is destroyed.
  TempDir home;
  std::string folder = home.path() + "/Camera";
  std::string out = home.path() + "/Exports";
  Library library{home};
  std::string root;
  std::map<std::string, std::string> ids;
};

TEST_F(Insta360Photos, ImportedAsTheirPanoramaAndShownStitched) {
  const json::Value record = library.ok("photo_get", photo("IMG_0002.insp"));
  EXPECT_EQ(text(record, "format"), "insp");
  EXPECT_EQ(text(record, "kind"), "sphere360");
  EXPECT_EQ(json::write_json(*record.find("width")), "640");
  EXPECT_EQ(json::write_json(*record.find("height")), "320");
  const json::Value& metadata = *record.find("metadata");
  EXPECT_EQ(text(metadata, "captureMode"), "Exposure bracket");
  EXPECT_EQ(text(metadata, "hdr"), "bracket");
  EXPECT_EQ(json::write_json(*metadata.find("bracketShot")), "2");
  EXPECT_EQ(text(metadata, "bracketGroup"), "bracket-1");
  EXPECT_EQ(text(metadata, "cameraMake"), "Insta360");
  EXPECT_NE(text(record, "capturedAt"), "<null>");

  // The display image is the stitched panorama; the thumbnail its 512-pixel copy.
  const auto display = library.fetch(text(record, "displayUrl"));
  ASSERT_EQ(display.status, 200);
  EXPECT_EQ(display.headers.at("content-type"), "image/jpeg");
  const auto stitched = decode(display.body, home, "display.jpg");
  ASSERT_EQ(stitched.width, 640u);
  ASSERT_EQ(stitched.height, 320u);
  // JPEG coding is lossy, so the pixels are held to a small mean difference from the rendered
  // truth instead of equality. The predicate accepts every position.
  EXPECT_LT(insp_fixture::mean_abs_difference(stitched, insp_fixture::render_equirect_truth(640, 320),
                                              [](auto, auto) { return true; }),
            1.5);
  EXPECT_NE(display.body.find("GPano:ProjectionType=\"equirectangular\""), std::string::npos);
  const auto thumbnail = library.fetch(text(record, "thumbnailUrl"));
  ASSERT_EQ(thumbnail.status, 200);
  const auto small = decode(thumbnail.body, home, "thumbnail.jpg");
  // Both sides shrink by the same factor: 640 to 512 and 320 to 256 are each 0.8.
  EXPECT_EQ(small.width, 512u);
  EXPECT_EQ(small.height, 256u);
}

TEST_F(Insta360Photos, ExportsOneToTheChosenFileReplacingWhatWasThere) {
  fs::create_directories(out);
  const std::string chosen = out + "/kept name.jpeg";
  std::ofstream(chosen) << "an older file";
  // A flat photo is refused before any dialog opens: the answer below goes
  // to the export that follows.
  EXPECT_EQ(library.refused("photo_export_panorama", photo("flat.jpg")), json_text("Export is for Insta360 photos."));
  library.answer_dialog(chosen);
  const json::Value saved = library.ok("photo_export_panorama", photo("IMG_0001.insp"));
  EXPECT_EQ(saved.as_string(), chosen);
  const json::Value record = library.ok("photo_get", photo("IMG_0001.insp"));
  EXPECT_EQ(slurp(chosen), library.fetch(text(record, "displayUrl")).body) << "the stitched JPEG, byte for byte";
  struct stat st {};
  ASSERT_EQ(::stat(chosen.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, std::time(nullptr) - 60);
  // Only the saved file is there: nothing was written beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 1);

  // An empty answer cancels the dialog, which is a success with null and not a refusal.
  library.answer_dialog("");
  EXPECT_EQ(json::write_json(library.ok("photo_export_panorama", photo("IMG_0001.insp"))), "null");
  EXPECT_EQ(library.refused("photo_export_panorama", "{\"photoId\":\"3f1c7a4e-0000-4000-8000-000000000000\"}"),
            json_text("The selected photo no longer exists in the catalog"));
}

TEST_F(Insta360Photos, ExportsABracketIntoAFolderUnderFreeNames) {
  fs::create_directories(out);
  std::ofstream(out + "/IMG_0001.jpg") << "someone else's";
  std::string seventeen = "{\"photoIds\":[";
  // The same id repeated 17 times is enough to pass the limit of 16, since entries are counted,
  // not distinct photos.
  for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + "\"" + ids["IMG_0001.insp"] + "\"";
  EXPECT_EQ(library.refused("photo_export_panoramas", seventeen + "]}"),
            json_text("Export from 1 to 16 photos at once."));
  EXPECT_EQ(library.refused("photo_export_panoramas", "{\"photoIds\":[]}"),
            json_text("Export from 1 to 16 photos at once."));
  const std::string both = "{\"photoIds\":[\"" + ids["IMG_0001.insp"] + "\",\"" + ids["IMG_0002.insp"] + "\"]}";
  // One flat photo refuses the whole list, even though the photo before it could be exported.
  const std::string with_flat = "{\"photoIds\":[\"" + ids["IMG_0001.insp"] + "\",\"" + ids["flat.jpg"] + "\"]}";
  EXPECT_EQ(library.refused("photo_export_panoramas", with_flat), json_text("Export is for Insta360 photos."));

  library.answer_dialog(out);
  // IMG_0001.jpg is already taken, so that photo gets " 2", while IMG_0002.jpg is free and keeps
  // its plain name. The files are listed in the order of the requested ids.
  EXPECT_EQ(library.invoke("photo_export_panoramas", both).body, "{\"folder\":" + json_text(out) + ",\"files\":[" +
                                                                     json_text(out + "/IMG_0001 2.jpg") + "," +
                                                                     json_text(out + "/IMG_0002.jpg") + "]}");
  EXPECT_EQ(slurp(out + "/IMG_0001.jpg"), "someone else's");
  EXPECT_EQ(decode(slurp(out + "/IMG_0002.jpg"), home, "2.jpg").width, 640u);

  // Again: every name is taken now, so each gets the next free number.
  library.answer_dialog(out);
  // Numbers are counted for each name separately: IMG_0001 has its plain name and 2 taken and goes
  // to 3, IMG_0002 has only its plain name taken and goes to 2.
  const json::Value again = library.ok("photo_export_panoramas", both);
  EXPECT_EQ(json::write_json(*again.find("files")),
            "[" + json_text(out + "/IMG_0001 3.jpg") + "," + json_text(out + "/IMG_0002 2.jpg") + "]");
  library.answer_dialog("");
  EXPECT_EQ(json::write_json(library.ok("photo_export_panoramas", both)), "null");
}

}  // namespace
}  // namespace lumivora::testing::insta360_photos
