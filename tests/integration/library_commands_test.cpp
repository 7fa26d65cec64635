// The library commands of the real headless program through its bridge:
// folders picked in the scripted folder dialog, scans seen as events, the
// photo list, single photos and their images through the photo scheme,
// display overrides, rescans, relocation, cache clearing and removal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::library_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPhotoHost = "http://lumivora-photo.localhost";
constexpr const char* kMissingId = "0b8e3a52-1c4d-4f7e-9a61-2d5c7e8f9a10";

// Modification times of the fixture files, in seconds after this.
constexpr time_t kEpoch = 1'700'000'000;

void set_modified(const std::string& path, time_t offset) {
  const timespec times[2] = {{kEpoch + offset, 0}, {kEpoch + offset, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void write_mp4(const std::string& path) {
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libx264 "
      "-pix_fmt yuv420p '" +
      path + "' </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder of five media files every test adds. The capture order (capture
// time, else modification time, newest first) differs from the modification
// order because "office 50%" was captured long before it was last written.
const std::vector<std::string> kTripFiles = {"pano.jpg", "city/office 50%.jpg", "city/office 500.jpg", "clip.mp4",
                                             "shot.heic"};

void make_trip_folder(const std::string& folder) {
  using namespace photo_engine_test;
  fs::create_directories(folder + "/city");
  write_jpeg(folder + "/pano.jpg", solid(1024, 512, 40, 90, 160));
  const auto captured = tiff_block(true, {}, {ascii_tag(0x9003, "2001:01:01 10:00:00")});
  write_jpeg(folder + "/city/office 50%.jpg", solid(640, 480, 200, 120, 30), {exif_segment(captured)});
  write_jpeg(folder + "/city/office 500.jpg", solid(640, 480, 20, 160, 60));
  write_mp4(folder + "/clip.mp4");
  write_heic(folder + "/shot.heic", solid(320, 240, 90, 30, 200));
  const std::vector<time_t> offsets = {3000, 4000, 1000, 2000, 500};
  for (std::size_t i = 0; i < kTripFiles.size(); ++i) set_modified(folder + "/" + kTripFiles[i], offsets[i]);
}

json::Value parse(const std::string& text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* found = v.find(key);
  return found ? *found : none;
}

// The array itself, or an empty one for any other value.
const json::Array& elements(const json::Value& v) {
  static const json::Array none;
  return v.is_array() ? v.as_array() : none;
}

std::string text(const json::Value& v, std::string_view key) {
  const auto& m = member(v, key);
  return m.is_string() ? m.as_string() : "<" + json::write_json(m) + ">";
}

std::string quoted(const std::string& message) { return json::write_json(json::Value(message)); }

std::string root_event(const std::string& root_id) { return "{\"rootId\":\"" + root_id + "\"}"; }
std::string scan_complete(const std::string& root_id) {
  return "{\"reason\":\"scanComplete\",\"rootId\":\"" + root_id + "\"}";
}

// Files of the derivative cache whose names begin with `prefix`.
std::vector<std::string> cache_files(const TempDir& home, const std::string& prefix = "") {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.path() + "/cache/app.lumivora.desktop/photos", ec)) {
    const auto name = entry.path().filename().string();
    if (entry.is_regular_file() && name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// One program with scripted folder-dialog answers and two event readers,
// so that the order between the two event names does not matter.
class Session {
 public:
  explicit Session(const TempDir& home, std::map<std::string, std::string> env = {}) : answers_(home) {
    env["LUMIVORA_TEST_DIALOG_ANSWERS"] = answers_.path();
    program_ = std::make_unique<Program>(home, Program::Options{{"--headless"}, std::move(env), "", true});
    changed_ = std::make_unique<EventStream>(*program_);
    progress_ = std::make_unique<EventStream>(*program_);
  }

  // The program must shut down cleanly after the commands (under the
  // sanitizers a report ends it with another code).
  ~Session() {
    changed_.reset();
    progress_.reset();
    program_->terminate();
    EXPECT_EQ(program_->wait(), 0) << program_->stderr_text();
  }

  EventStream& changed() { return *changed_; }

  // The next folder dialog answers this line ("" cancels).
  void answer_dialog(const std::string& line) { answers_.answer(line); }

  json::Value ok(const std::string& command, const std::string& args = "{}") {
    const auto answer = program_->invoke(command, args);
    EXPECT_EQ(answer.status, 200) << command << " " << args << ": " << answer.body;
    return parse(answer.body);
  }
  // The refusal's body: a JSON string.
  std::string refused(const std::string& command, const std::string& args) {
    const auto answer = program_->invoke(command, args);
    EXPECT_EQ(answer.status, 400) << command << " " << args << ": " << answer.body;
    return answer.body;
  }

  // Reads "library:changed" events until every payload of `wanted` was seen.
  // Strict: any other payload on the way fails the test.
  void await_changed(std::set<std::string> wanted, bool strict, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!wanted.empty()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto event = changed_->next("library:changed", std::max(left, 1ms));
      ASSERT_TRUE(event.has_value()) << "still waiting for " << *wanted.begin();
      if (wanted.erase(*event) == 0 && strict) ADD_FAILURE() << "unexpected library:changed " << *event;
    }
  }

  void await_progress(const std::string& payload) {
    while (true) {
      auto event = progress_->next("library:scan-progress", 20s);
      ASSERT_TRUE(event.has_value()) << "still waiting for " << payload;
      if (*event == payload) return;
    }
  }

  // Adds a folder through the dialog and waits for its first scan.
  json::Value add_folder(const std::string& folder, std::size_t files) {
    answer_dialog(folder);
    json::Value root = ok("library_add_root");
    const std::string id = text(root, "id");
    await_changed({root_event(id), scan_complete(id)}, true);
    await_progress("{\"discovered\":" + std::to_string(files) + ",\"rootId\":\"" + id +
                   "\",\"scanned\":" + std::to_string(files) + "}");
    return root;
  }

  json::Value list(const std::string& query) { return ok("photo_list", "{\"query\":" + query + "}"); }

  // relative path -> photo id of every listed photo.
  std::map<std::string, std::string> ids(const std::string& query = "{}") {
    std::map<std::string, std::string> out;
    const json::Value page = list(query);
    for (const auto& item : elements(member(page, "items"))) out[text(item, "relativePath")] = text(item, "id");
    return out;
  }

  // Waits until the listing answers `expected`, reading the events between
  // looks: an event that looks like the end may belong to an earlier pass.
  void await_ids(const std::string& query, const std::map<std::string, std::string>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto listed = ids(query);
    while (listed != expected && std::chrono::steady_clock::now() < deadline) {
      (void)changed_->next("library:changed", 1s);
      listed = ids(query);
    }
    EXPECT_EQ(listed, expected);
  }

  HttpAnswer fetch(const std::string& url) const {
    EXPECT_TRUE(url.starts_with(kPhotoHost)) << url;
    return program_->request(
        "GET", url.substr(std::string_view(kPhotoHost).size()),
        {{"Host", program_->host("lumivora-photo.localhost")}, {"X-Lumivora-Token", program_->token()}});
  }

 private:
  DialogAnswers answers_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> changed_, progress_;
};

std::vector<std::string> paths_of(const json::Value& page) {
  std::vector<std::string> out;
  for (const auto& item : elements(member(page, "items"))) out.push_back(text(item, "relativePath"));
  return out;
}

TEST(LibraryCommands, AddsAFolderListsItAndPagesItsPhotos) {
  TempDir home;
  const std::string folder = home.path() + "/Trips";
  make_trip_folder(folder);
  Session s(home);

  // A cancelled dialog answers null and emits nothing: the strict wait of the
  // add below would see any event it sent.
  s.answer_dialog("");
  EXPECT_EQ(json::write_json(s.ok("library_add_root")), "null");

  const json::Value root = s.add_folder(folder, kTripFiles.size());
  const std::string root_id = text(root, "id");
  EXPECT_EQ(root_id.size(), 36u);
  EXPECT_EQ(text(root, "name"), "Trips");
  EXPECT_EQ(text(root, "path"), folder);
  EXPECT_EQ(json::write_json(member(root, "isVirtual")), "false");
  EXPECT_EQ(text(root, "availability"), "available");

  // The same folder again keeps its identifier.
  s.answer_dialog(folder);
  EXPECT_EQ(text(s.ok("library_add_root"), "id"), root_id);
  s.await_changed({root_event(root_id), scan_complete(root_id)}, false);

  const json::Value roots = s.ok("library_list_roots");
  ASSERT_TRUE(roots.is_array());
  ASSERT_EQ(elements(roots).size(), 1u) << json::write_json(roots);
  EXPECT_EQ(text(elements(roots)[0], "id"), root_id);
  EXPECT_EQ(json::write_json(member(elements(roots)[0], "photoCount")), "5");

  struct Case {
    std::string query;
    std::vector<std::string> paths;
    std::uint64_t total;
  };
  const std::vector<std::string> by_modified = {"city/office 50%.jpg", "pano.jpg", "clip.mp4", "city/office 500.jpg",
                                                "shot.heic"};
  const std::vector<std::string> by_name = {"city/office 50%.jpg", "city/office 500.jpg", "clip.mp4", "pano.jpg",
                                            "shot.heic"};
  const std::vector<Case> cases = {
      {"null", by_modified, 5},
      {"{}", by_modified, 5},
      {"{\"sort\":\"modified-desc\"}", by_modified, 5},
      {"{\"sort\":\"no-such-order\"}", by_modified, 5},
      {"{\"sort\":\"captured-desc\"}",
       {"pano.jpg", "clip.mp4", "city/office 500.jpg", "shot.heic", "city/office 50%.jpg"},
       5},
      {"{\"sort\":\"name-asc\"}", by_name, 5},
      {"{\"sort\":\"name-asc\",\"limit\":2,\"offset\":1}", {"city/office 500.jpg", "clip.mp4"}, 5},
      {"{\"sort\":\"name-asc\",\"offset\":4}", {"shot.heic"}, 5},
      {"{\"sort\":\"name-asc\",\"limit\":0}", {"city/office 50%.jpg"}, 5},
      {"{\"sort\":\"name-asc\",\"limit\":100000}", by_name, 5},
      {"{\"search\":\"50%\"}", {"city/office 50%.jpg"}, 1},
      {"{\"search\":\"  OFFICE \",\"sort\":\"name-asc\"}", {"city/office 50%.jpg", "city/office 500.jpg"}, 2},
      {"{\"search\":\"   \"}", by_modified, 5},
      {"{\"search\":\"_\"}", {}, 0},
      {"{\"kind\":\"sphere360\"}", {"pano.jpg"}, 1},
      {"{\"media\":\"video\"}", {"clip.mp4"}, 1},
      {"{\"media\":\"photo\",\"sort\":\"name-asc\"}",
       {"city/office 50%.jpg", "city/office 500.jpg", "pano.jpg", "shot.heic"},
       4},
      {"{\"rootId\":\"" + root_id + "\",\"sort\":\"name-asc\"}", by_name, 5},
      {"{\"rootId\":\"" + std::string(kMissingId) + "\"}", {}, 0},
  };
  for (const auto& c : cases) {
    const json::Value page = s.list(c.query);
    EXPECT_EQ(paths_of(page), c.paths) << c.query;
    EXPECT_EQ(json::write_json(member(page, "total")), std::to_string(c.total)) << c.query;
  }
  // No query at all is the empty query.
  EXPECT_EQ(paths_of(s.ok("photo_list", "{}")), by_modified);

  // The folder dialog of a locate opens before the virtual root is refused.
  s.answer_dialog(folder);
  EXPECT_EQ(s.refused("library_locate_root", "{\"rootId\":\"others\"}"),
            quoted("The virtual Others collection cannot be relocated"));

  s.answer_dialog(folder + "/pano.jpg");
  EXPECT_EQ(s.refused("library_add_root", "{}"), quoted("The selected library location is not a folder"));
  s.answer_dialog(home.path() + "/nowhere");
  EXPECT_EQ(s.refused("library_locate_root", "{\"rootId\":\"" + root_id + "\"}"),
            quoted("The library folder is unavailable"));

  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"library_remove_root", "{\"rootId\":\"others\"}", "Library root ID must be a UUID"},
      {"library_scan_root", "{\"rootId\":\"others\"}", "The virtual Others collection has no folder access"},
      {"library_scan_root", "{}",
       "invalid args `rootId` for command `library_scan_root`: command library_scan_root missing required key rootId"},
      {"photo_release_transient", "{\"photoId\":\"not-a-uuid\"}", "Photo ID must be a UUID"},
  };
  for (const auto& [command, args, message] : refusals) EXPECT_EQ(s.refused(command, args), quoted(message)) << command;
  // Nothing was changed by the refusals.
  EXPECT_EQ(json::write_json(member(s.list("{}"), "total")), "5");
  EXPECT_EQ(elements(s.ok("library_list_roots")).size(), 1u);
}

TEST(LibraryCommands, GetsPhotosServesTheirImagesAndKeepsTheUsersDisplayChoice) {
  TempDir home;
  const std::string folder = home.path() + "/Trips";
  make_trip_folder(folder);
  Session s(home);
  const std::string root_id = text(s.add_folder(folder, kTripFiles.size()), "id");
  auto ids = s.ids();
  ASSERT_EQ(ids.size(), 5u);
  const std::string pano = ids["pano.jpg"], heic = ids["shot.heic"];

  const json::Value record = s.ok("photo_get", "{\"photoId\":\"" + pano + "\"}");
  EXPECT_EQ(text(record, "id"), pano);
  EXPECT_EQ(text(record, "format"), "jpeg");
  EXPECT_EQ(text(record, "kind"), "sphere360");
  EXPECT_EQ(text(record, "classificationSource"), "heuristic");
  auto thumbnail = s.fetch(text(record, "thumbnailUrl"));
  ASSERT_EQ(thumbnail.status, 200) << thumbnail.body;
  EXPECT_EQ(thumbnail.headers["content-type"], "image/jpeg");
  EXPECT_EQ(thumbnail.body.substr(0, 2), "\xFF\xD8");
  const auto display = s.fetch(text(record, "displayUrl"));
  ASSERT_EQ(display.status, 200) << display.body;
  EXPECT_EQ(display.body, read_file(folder + "/pano.jpg"));

  // A HEIC photo gets a browser-ready JPEG in the cache, made once.
  EXPECT_TRUE(cache_files(home, heic + "-display-").empty());
  const json::Value heic_record = s.ok("photo_get", "{\"photoId\":\"" + heic + "\"}");
  EXPECT_EQ(text(heic_record, "format"), "heic");
  const auto made = cache_files(home, heic + "-display-");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].size(), heic.size() + std::string("-display-").size() + 16 + 4) << made[0];
  auto heic_display = s.fetch(text(heic_record, "displayUrl"));
  ASSERT_EQ(heic_display.status, 200) << heic_display.body;
  EXPECT_EQ(heic_display.headers["content-type"], "image/jpeg");
  EXPECT_EQ(heic_display.body.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(heic_display.body, read_file(home.path() + "/cache/app.lumivora.desktop/photos/" + made[0]));
  s.ok("photo_get", "{\"photoId\":\"" + heic + "\"}");
  EXPECT_EQ(cache_files(home, heic + "-display-"), made);

  // Overrides replace one another; the range is checked whatever the kind.
  struct Override {
    std::string input;  // after photoId
    std::string refusal;
    std::string kind, projection;
    double fov;
  };
  const std::string range = "Partial panorama field of view must be between 30\u00B0 and 359\u00B0";
  const std::vector<Override> overrides = {
      {"\"kind\":\"partial\",\"horizontalFov\":30", "", "partial", "cylindrical", 30},
      {"\"kind\":\"partial\",\"horizontalFov\":359", "", "partial", "cylindrical", 359},
      {"\"kind\":\"partial\",\"horizontalFov\":29.9", range, "", "", 0},
      {"\"kind\":\"partial\",\"horizontalFov\":359.5", range, "", "", 0},
      {"\"kind\":\"sphere360\",\"horizontalFov\":400", range, "", "", 0},
      {"\"kind\":\"standard\",\"horizontalFov\":120", "", "standard", "flat", 1},
      {"\"kind\":\"sphere360\"", "", "sphere360", "equirectangular", 360},
      {"\"kind\":\"partial\",\"horizontalFov\":120", "", "partial", "cylindrical", 120},
  };
  for (const auto& o : overrides) {
    const std::string args = "{\"input\":{\"photoId\":\"" + pano + "\"," + o.input + "}}";
    if (!o.refusal.empty()) {
      EXPECT_EQ(s.refused("photo_set_override", args), quoted(o.refusal)) << o.input;
      continue;
    }
    const json::Value changed = s.ok("photo_set_override", args);
    EXPECT_EQ(text(changed, "id"), pano);
    EXPECT_EQ(text(changed, "kind"), o.kind) << o.input;
    EXPECT_EQ(text(changed, "classificationSource"), "user") << o.input;
    const auto& projection = member(changed, "projection");
    EXPECT_EQ(text(projection, "type"), o.projection) << o.input;
    ASSERT_TRUE(member(projection, "horizontalFov").is_number()) << o.input;
    EXPECT_EQ(member(projection, "horizontalFov").as_double(), o.fov) << o.input;
  }
  // The last override holds for the photo and for the kind filter.
  const json::Value again = s.ok("photo_get", "{\"photoId\":\"" + pano + "\"}");
  EXPECT_EQ(text(again, "kind"), "partial");
  EXPECT_EQ(member(member(again, "projection"), "horizontalFov").as_double(), 120);
  EXPECT_EQ(paths_of(s.list("{\"kind\":\"sphere360\"}")), std::vector<std::string>{});
  EXPECT_EQ(paths_of(s.list("{\"kind\":\"partial\"}")), std::vector<std::string>{"pano.jpg"});

  const std::vector<std::tuple<std::string, std::string, std::string>> refusals = {
      {"photo_set_override", "{\"input\":{\"photoId\":\"" + ids["clip.mp4"] + "\",\"kind\":\"sphere360\"}}",
       "A video's display type can't be changed"},
      // Photo ids are looked up as given, not checked for UUID form.
      {"photo_get", "{\"photoId\":\"not-a-uuid\"}", "The selected photo no longer exists in the catalog"},
      {"photo_set_override", "{\"input\":{\"photoId\":\"" + std::string(kMissingId) + "\",\"kind\":\"standard\"}}",
       "The selected photo no longer exists in the catalog"},
  };
  for (const auto& [command, args, message] : refusals) EXPECT_EQ(s.refused(command, args), quoted(message)) << args;

  // Releasing a library photo, or one that is not in the catalog, removes nothing.
  EXPECT_EQ(json::write_json(s.ok("photo_release_transient", "{\"photoId\":\"" + pano + "\"}")), "null");
  EXPECT_EQ(json::write_json(s.ok("photo_release_transient", "{\"photoId\":\"" + std::string(kMissingId) + "\"}")),
            "null");
  EXPECT_EQ(s.ids().size(), 5u);

  // Once a scan has found their files gone, a JPEG is still answered while a
  // HEIC needs its source for the browser-ready copy.
  fs::remove(folder + "/pano.jpg");
  fs::remove(folder + "/shot.heic");
  EXPECT_EQ(json::write_json(s.ok("library_scan_root", "{\"rootId\":\"" + root_id + "\"}")), "null");
  s.await_changed({scan_complete(root_id)}, false);
  const json::Value gone = s.ok("photo_get", "{\"photoId\":\"" + pano + "\"}");
  EXPECT_EQ(text(gone, "id"), pano);
  EXPECT_EQ(json::write_json(member(gone, "isAvailable")), "false");
  EXPECT_EQ(s.refused("photo_get", "{\"photoId\":\"" + heic + "\"}"), quoted("The selected photo is unavailable"));
}

// A home folder added whole holds the program's own data and cache folders
// (the default XDG layout): their previews are never taken as photos.
TEST(LibraryCommands, AHomeFolderHoldingTheProgramsOwnFoldersListsOnlyItsPhotos) {
  TempDir home;
  fs::create_directories(home.path() + "/Pictures");
  for (const char* name : {"Pictures/a.jpg", "Pictures/b.jpg", "c.jpg"})
    photo_engine_test::write_jpeg(home.path() + "/" + name, photo_engine_test::solid(320, 160, 40, 90, 160));
  Session s(home, {{"HOME", home.path()},
                   {"XDG_DATA_HOME", home.path() + "/.local/share"},
                   {"XDG_CACHE_HOME", home.path() + "/.cache"}});
  const std::string root_id = text(s.add_folder(home.path(), 3), "id");
  std::size_t previews = 0;
  for (const auto& entry : fs::directory_iterator(home.path() + "/.cache/app.lumivora.desktop/photos"))
    previews += entry.is_regular_file();
  EXPECT_EQ(previews, 3u) << "the first pass wrote its previews inside the root";
  // The next pass finds the same three, previews and catalog beside them.
  EXPECT_EQ(json::write_json(s.ok("library_scan_root", "{\"rootId\":\"" + root_id + "\"}")), "null");
  s.await_changed({scan_complete(root_id)}, false);
  EXPECT_EQ(paths_of(s.list("{}")).size(), 3u);
  const json::Value roots = s.ok("library_list_roots");
  ASSERT_EQ(elements(roots).size(), 1u);
  EXPECT_EQ(json::write_json(member(elements(roots)[0], "photoCount")), "3");
}

TEST(LibraryCommands, RescansRelocatesClearsTheCacheAndRemovesFolders) {
  TempDir home;
  const std::string folder = home.path() + "/Trips", spare_folder = home.path() + "/Spare";
  make_trip_folder(folder);
  fs::create_directories(spare_folder);
  photo_engine_test::write_jpeg(spare_folder + "/garden.jpg", photo_engine_test::solid(640, 480, 10, 200, 10));
  Session s(home);
  const std::string root_id = text(s.add_folder(folder, kTripFiles.size()), "id");
  const std::string spare_id = text(s.add_folder(spare_folder, 1), "id");
  const auto ids = s.ids("{\"rootId\":\"" + root_id + "\"}");
  ASSERT_EQ(ids.size(), 5u);

  // A rescan of an unchanged folder still ends with its event.
  EXPECT_EQ(json::write_json(s.ok("library_scan_root", "{\"rootId\":\"" + root_id + "\"}")), "null");
  s.await_changed({scan_complete(root_id)}, false);

  // A moved folder is found unavailable by the listing, then located.
  const std::string moved = home.path() + "/Moved/Trips 2024";
  fs::create_directories(home.path() + "/Moved");
  fs::rename(folder, moved);
  json::Value roots = s.ok("library_list_roots");
  ASSERT_EQ(elements(roots).size(), 2u);
  EXPECT_EQ(text(elements(roots)[0], "id"), root_id);
  EXPECT_EQ(text(elements(roots)[0], "availability"), "unavailable");
  EXPECT_EQ(text(elements(roots)[1], "availability"), "available");
  EXPECT_EQ(paths_of(s.list("{}")), std::vector<std::string>{"garden.jpg"});

  s.answer_dialog(moved);
  const json::Value located = s.ok("library_locate_root", "{\"rootId\":\"" + root_id + "\"}");
  EXPECT_EQ(text(located, "id"), root_id);
  EXPECT_EQ(text(located, "path"), moved);
  EXPECT_EQ(text(located, "name"), "Trips 2024");
  EXPECT_EQ(text(located, "availability"), "available");
  s.await_ids("{\"rootId\":\"" + root_id + "\"}", ids);
  // Cancelling a locate changes nothing.
  s.answer_dialog("");
  EXPECT_EQ(json::write_json(s.ok("library_locate_root", "{\"rootId\":\"" + root_id + "\"}")), "null");
  EXPECT_EQ(text(elements(s.ok("library_list_roots")).at(0), "path"), moved);

  // Clearing the cache empties it; the rescans it asks for bring the
  // thumbnails back.
  ASSERT_FALSE(cache_files(home).empty());
  const json::Value stats = s.ok("cache_clear");
  EXPECT_EQ(json::write_json(member(stats, "bytesUsed")), "0") << json::write_json(stats);
  EXPECT_EQ(json::write_json(member(stats, "thumbnailCount")), "0") << json::write_json(stats);
  ASSERT_TRUE(member(stats, "limitBytes").is_integer()) << json::write_json(stats);
  EXPECT_GT(member(stats, "limitBytes").as_uint(), 0u);
  s.await_changed({"{}"}, false);
  const std::string pano = ids.at("pano.jpg");
  const std::string garden = s.ids()["garden.jpg"];
  for (const auto& id : {pano, garden}) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cache_files(home, id + "-thumbnail-").empty() && std::chrono::steady_clock::now() < deadline)
      s.changed().next("library:changed", 1s);
    EXPECT_EQ(cache_files(home, id + "-thumbnail-").size(), 1u) << id;
  }

  // Removal takes the folder's photos and their cache files, not the user's
  // files nor another folder's photos.
  std::map<std::string, std::string> originals;
  for (const auto& name : kTripFiles) originals[name] = read_file(moved + "/" + name);
  EXPECT_EQ(json::write_json(s.ok("library_remove_root", "{\"rootId\":\"" + root_id + "\"}")), "null");
  s.await_changed({root_event(root_id)}, false);
  for (const auto& [path, id] : ids) EXPECT_EQ(cache_files(home, id), std::vector<std::string>{}) << path;
  EXPECT_EQ(cache_files(home, garden + "-thumbnail-").size(), 1u);
  for (const auto& [name, bytes] : originals) EXPECT_EQ(read_file(moved + "/" + name), bytes) << name;
  EXPECT_EQ(paths_of(s.list("{}")), std::vector<std::string>{"garden.jpg"});
  roots = s.ok("library_list_roots");
  ASSERT_EQ(elements(roots).size(), 1u);
  EXPECT_EQ(text(elements(roots)[0], "id"), spare_id);
  EXPECT_EQ(s.refused("photo_get", "{\"photoId\":\"" + pano + "\"}"),
            quoted("The selected photo no longer exists in the catalog"));
  EXPECT_EQ(s.refused("library_remove_root", "{\"rootId\":\"" + root_id + "\"}"),
            quoted("The library folder no longer exists in the catalog"));
}

}  // namespace
}  // namespace lumivora::testing::library_commands
