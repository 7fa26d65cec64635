// The tour registry and folders, and saved publish records, on a real catalog
// state and real folders.
#include "tour/tour_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "json/json.h"
#include "insta360_photo/panorama_jpeg.h"
#include "tour/publish_records.h"
#include "tour/scene_files.h"

namespace lumivora::tour::tour_registry_cases {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A well-formed UUID; ids such as ".." and "nope" below are refused with kTourIdNotUuid.
constexpr const char* kId = "0b7e6f0a-1d2c-4e3f-8a9b-0c1d2e3f4a5b";

// Gives each test its own catalog state and tours folder on disk. register_open_tour and
// find_open_tour take no state, so the entries they work on are not part of this fixture and do
// not go away with its folder.
class TourRegistryTest : public ::testing::Test {
 protected:
  TourRegistryTest() {
    // The process id and the test name keep parallel runs and neighbouring tests apart; anything
    // an earlier process with the same id left behind is cleared first.
    base = fs::temp_directory_path() / ("tour-registry-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    auto opened = app_state::open_catalog(
        state, base / "data", base / "local",
        [](const fs::path& db, const fs::path& cache) { return catalog::init_catalog(db.string(), cache.string()); });
    // The ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // open is only recorded here.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
    tours = tour_cache_dir(state).value();
    fs::create_directories(tours);
  }
  ~TourRegistryTest() override { fs::remove_all(base); }

  // Makes a tour folder that looks `age` old, with a publish.json when text is given. A folder
  // that is already there, such as one from record(), is reused and backdated.
  fs::path folder(const std::string& name, std::chrono::seconds age, const std::string& publish = "") {
    const fs::path f = tours / name;
    fs::create_directories(f);
    if (!publish.empty()) std::ofstream(f / "publish.json") << publish;
    // Has to come last: creating publish.json inside the folder would set its write time back to
    // now.
    fs::last_write_time(f, fs::file_time_type::clock::now() - age);
    return f;
  }

  // Makes the folder on disk but does not register the record, so a test decides when, and
  // whether, the tour counts as open.
  std::shared_ptr<TourRecord> record(const std::string& id) {
    auto r = std::make_shared<TourRecord>();
    r->tour_id = id;
    r->folder = tours / id;
    fs::create_directories(r->folder);
    return r;
  }

  fs::path base, tours;
  app_state::NativeState state;
};

// Both records carry the same id and the same folder path, so the discard has to compare the
// record itself. Going by id alone, the late failure of the first search would delete the pictures
// of the second.
TEST_F(TourRegistryTest, AFailedSearchDiscardsOnlyTheEntryThatStillHoldsIt) {
  auto first = record(kId);
  ASSERT_TRUE(register_open_tour(first));
  auto second = record(kId);  // a second search of the same id replaces the entry
  ASSERT_TRUE(register_open_tour(second));
  std::ofstream(second->folder / "scene-3.jpg") << "picture";

  // The first record has lost its entry: its own cancel flag is set, while the entry and the
  // shared folder stay with the second.
  discard_failed_search(state, first);
  EXPECT_TRUE(first->cancel);
  EXPECT_FALSE(second->cancel);
  EXPECT_EQ(find_open_tour(kId).value(), second);
  EXPECT_TRUE(fs::exists(second->folder / "scene-3.jpg"));

  // This record still holds the entry, so the entry and the folder with its picture both go.
  discard_failed_search(state, second);
  EXPECT_EQ(find_open_tour(kId).error(), kTourNotOpen);
  EXPECT_FALSE(fs::exists(second->folder));
}

// Covers each ground for keeping a folder: a name that is no UUID, an open tour, a recent write,
// and a publish whose expiry is still plausible.
TEST_F(TourRegistryTest, HousekeepingDeletesOnlyStaleUnclaimedFolders) {
  const auto now = std::chrono::system_clock::now();
  // Writes a time relative to `now` as milliseconds since the epoch; negative hours give a moment
  // in the past. The same `now` goes to prune_tour_folders, so the distances hold exactly.
  const auto ms = [&](std::chrono::hours ahead) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>((now + ahead).time_since_epoch()).count());
  };
  struct Case {
    std::string name;
    std::chrono::seconds age;
    std::string publish;
    bool kept;
  };
  // Of the folders 100 h old only the one expiring in 10 h stays. An expiry in the past, one 100 h
  // ahead, one that is text and a record that is no object all fail to protect it. At 71 h a
  // folder stays without a record.
  const std::vector<Case> cases = {
      {"not-a-tour", 1000h, "", true},
      {"11111111-1111-4111-8111-111111111111", 100h, "", false},
      {"22222222-2222-4222-8222-222222222222", 100h, "{\"expiresAt\":" + ms(10h) + "}", true},
      {"33333333-3333-4333-8333-333333333333", 100h, "{\"expiresAt\":" + ms(-1h) + "}", false},
      {"44444444-4444-4444-8444-444444444444", 100h, "{\"expiresAt\":" + ms(100h) + "}", false},
      {"55555555-5555-4555-8555-555555555555", 100h, "{\"expiresAt\":\"soon\"}", false},
      {"66666666-6666-4666-8666-666666666666", 100h, "[1]", false},
      {"77777777-7777-4777-8777-777777777777", 71h, "", true},
      {kId, 1000h, "", true},  // open
  };
  // At 1000 h this folder is older than the deleted ones and has no publish record, so only its
  // registration can save it.
  ASSERT_TRUE(register_open_tour(record(kId)));
  for (const Case& c : cases) folder(c.name, c.age, c.publish);
  prune_tour_folders(tours, now);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(tours / c.name), c.kept) << c.name;
  discard_tour(state, kId);
  EXPECT_FALSE(fs::exists(tours / kId));
  discard_tour(state, "not-a-tour");  // malformed: the disk is not touched
  EXPECT_TRUE(fs::exists(tours / "not-a-tour"));
}

// No picture is written in this test: resolving checks the names and builds the path without
// needing the file to exist. Leading zeros pass and stay as written.
TEST_F(TourRegistryTest, PictureRequestsNameOnlySceneFiles) {
  for (const char* name : {"scene-0.jpg", "scene-12-thumb.jpg", "scene-007.jpg"}) {
    auto path = resolve_tour_picture_path(state, kId, name);
    ASSERT_TRUE(path) << name;
    EXPECT_EQ(*path, tours / kId / name);
  }
  // Between "scene-" and ".jpg" or "-thumb.jpg" there must be digits and nothing else, which also
  // shuts out path parts before or after the name.
  for (const char* name : {"scene-.jpg", "scene--thumb.jpg", "scene-1.png", "scene-1-thumb.jpeg", "scene-a.jpg",
                           "publish.json", "scene-1.jpg/..", "../scene-1.jpg"})
    EXPECT_EQ(resolve_tour_picture_path(state, kId, name).error(), kUnknownTourPicture) << name;
  EXPECT_EQ(resolve_tour_picture_path(state, "..", "scene-1.jpg").error(), kTourIdNotUuid);
}

// Of the four calls the second is dropped, which makes three payloads: the first is due, the third
// carries glimpses and the fourth is forced.
TEST_F(TourRegistryTest, ProgressIsThrottledUnlessItCarriesGlimpsesOrIsForced) {
  std::vector<std::string> sent;
  app_state::TaskHost host{[&](std::string_view name, std::string_view payload) {
                             EXPECT_EQ(name, kTourProgressEvent);
                             sent.emplace_back(payload);
                             return std::size_t{1};
                           },
                           {}};
  ProgressThrottle throttle{kId};
  models::TourProgress p;
  p.phase = "scan";
  emit_tour_progress(host, throttle, p, false);  // the throttle starts a second back
  emit_tour_progress(host, throttle, p, false);  // dropped
  ASSERT_EQ(sent.size(), 1u);
  // The progress value was given only a phase; the id in the payload comes from the throttle.
  EXPECT_NE(sent[0].find(std::string("\"tourId\":\"") + kId + "\""), std::string::npos);
  EXPECT_NE(sent[0].find("\"glimpses\":null"), std::string::npos);
  p.glimpses = std::vector<std::string>{"data:image/jpeg;base64,AA=="};
  emit_tour_progress(host, throttle, p, false);
  p.glimpses.reset();
  emit_tour_progress(host, throttle, p, true);
  EXPECT_EQ(sent.size(), 3u);
}

// A real 16 x 8 JPEG.
std::string slurp_test_jpeg() {
  // 384 bytes that climb by 7 and wrap at 256: byte 36 is 252, byte 37 is 3.
  std::vector<std::uint8_t> rgb(16 * 8 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  const auto jpeg = panorama_jpeg::encode_rgb_jpeg(rgb, 16, 8, 90).value();
  return std::string(jpeg.begin(), jpeg.end());
}

// Builds compact JSON text in which every scene has the same row. `extra` goes behind the scenes
// array and must bring its own leading comma: (1, "1", ",\"updatedAt\":1000") gives
// {"scenes":[{"localId":"s0","row":1}],"updatedAt":1000}.
std::string publish_with(std::size_t scenes, const std::string& row = "1", const std::string& extra = "") {
  std::string record = "{\"scenes\":[";
  for (std::size_t i = 0; i < scenes; ++i)
    record += std::string(i ? "," : "") + "{\"localId\":\"s" + std::to_string(i) + "\",\"row\":" + row + "}";
  return record + "]" + extra + "}";
}

// Runs as one sequence on a single tour: each accepted keep replaces the record before it, and the
// reopening and listing steps rely on the pictures and the record left by the steps above them.
TEST_F(TourRegistryTest, PublishRecordsAreCheckedKeptListedAndReopened) {
  const fs::path f = tours / kId;
  fs::create_directories(f);
  auto keep = [&](const std::string& text) { return keep_publish_record(state, kId, json::parse_json(text).value()); };
  EXPECT_TRUE(keep(publish_with(500)));
  // The scene count must lie in 1 to 500, and a row must be a whole number written without a
  // decimal point and not negative.
  for (const std::string& bad :
       {publish_with(501), publish_with(0), publish_with(1, "3.0"), publish_with(1, "-1"), std::string("[]")})
    EXPECT_EQ(keep(bad).error(), "This saved publish can't be read.") << bad.substr(0, 40);
  // Exactly 4 MiB of compact text is kept, one byte more is not.
  const std::string shell = publish_with(1, "1", ",\"pad\":\"\"");
  // The shell is the same record with an empty pad, so its size is the overhead: 46 bytes, which
  // leaves 4194304 - 46 = 4194258 letters to reach the limit exactly.
  const std::string exact =
      publish_with(1, "1", ",\"pad\":\"" + std::string(kMaxPublishBytes - shell.size(), 'x') + "\"");
  EXPECT_TRUE(keep(exact));
  EXPECT_EQ(
      keep(publish_with(1, "1", ",\"pad\":\"" + std::string(kMaxPublishBytes - shell.size() + 1, 'x') + "\"")).error(),
      kPublishTooLarge);
  // The record is an empty object, yet the error reported is the one about the id.
  EXPECT_EQ(keep_publish_record(state, "nope", json::Value::object()).error(), kTourIdNotUuid);
  EXPECT_FALSE(fs::exists(f / "publish.partial"));

  // Pictures on disk: the record of a scene whose bytes changed is refused on reopen.
  const std::string jpeg = slurp_test_jpeg();
  // The scene's row picks the file: row 1 belongs to scene-1.jpg and scene-1-thumb.jpg.
  std::ofstream(f / "scene-1.jpg", std::ios::binary) << jpeg;
  std::ofstream(f / "scene-1-thumb.jpg", std::ios::binary) << jpeg;
  const std::string sha = sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  // The request's scene is joined to the record's by localId "s0", and its digest is what the
  // picture must match. The fileSize of 3.0 is accepted here although the picture is larger.
  const std::string request =
      ",\"updatedAt\":2000,\"request\":{\"scenes\":[{\"localId\":\"s0\",\"sha256\":\"" + sha + "\",\"fileSize\":3.0}]}";
  ASSERT_TRUE(keep(publish_with(1, "1", request)));
  ASSERT_TRUE(reopen_saved_publish(state, kId));
  auto reopened = find_reopened_tour(kId);
  ASSERT_TRUE(reopened);
  // Pictures are keyed by row. The width comes from the JPEG, as the record does not give one, and
  // the time falls back to 0.
  const auto& image = (*reopened)->pictures.at(1);
  EXPECT_EQ(image.sha256, sha);
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.time, 0);
  // The version in the address is the first 12 digits of the digest, so other picture bytes would
  // get another address.
  EXPECT_TRUE(image.url.ends_with("/tour/" + std::string(kId) + "/scene-1.jpg?v=" + sha.substr(0, 12)));

  std::string changed = jpeg;
  // Flips one bit just before the two-byte end marker of the JPEG. Length and header stay the
  // same, so only the digest can tell.
  changed[changed.size() - 3] ^= 1;
  std::ofstream(f / "scene-1.jpg", std::ios::binary) << changed;
  EXPECT_EQ(reopen_saved_publish(state, kId).error(), kPhotosChanged);

  // Listing: newest first, a missing picture shows, a record that is no object goes.
  const std::string second = "1a2b3c4d-0000-4000-8000-000000000001", third = "1a2b3c4d-0000-4000-8000-000000000002",
                    broken = "1a2b3c4d-0000-4000-8000-000000000003";
  for (const auto& id : {second, third, broken}) fs::create_directories(tours / id);
  ASSERT_TRUE(
      keep_publish_record(state, second, json::parse_json(publish_with(1, "1", ",\"updatedAt\":1000")).value()));
  ASSERT_TRUE(keep_publish_record(state, third, json::parse_json(publish_with(1)).value()));
  // Written directly, because keep_publish_record refuses a record that is no object.
  std::ofstream(tours / broken / "publish.json") << "[1,2]";
  // The order is by updatedAt: 2000, 1000, then the record without one. The first still counts as
  // having photos although its bytes were changed above, so listing looks for the files and does
  // not compare digests.
  const auto listed = list_saved_publishes(state).value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].tour_id, kId);
  EXPECT_TRUE(listed[0].photos);
  EXPECT_EQ(listed[1].tour_id, second);
  EXPECT_FALSE(listed[1].photos);
  EXPECT_EQ(listed[2].tour_id, third);
  EXPECT_FALSE(fs::exists(tours / broken / "publish.json"));

  // Forgetting a record that is already gone succeeds as well, and the pictures stay on disk.
  EXPECT_TRUE(forget_saved_publish(state, kId));
  EXPECT_TRUE(forget_saved_publish(state, kId));
  EXPECT_FALSE(fs::exists(f / "publish.json"));
  EXPECT_TRUE(fs::exists(f / "scene-1.jpg"));
}

}  // namespace
}  // namespace lumivora::tour::tour_registry_cases
