// The viewer's photo commands: photo_get's browser-ready derivatives and
// background renditions, overrides, and releasing photos opened one by one.
#include <thread>

#include "app_state/access_grants.h"
#include "catalog/edit_commit.h"
#include "catalog/lookups.h"
#include "catalog/standalone_sources.h"
#include "commands/photo_commands.h"
#include "commands_fixture.h"
#include "library/derivative_cache.h"
#include "library/derivative_render.h"
#include "platform/uuid_text.h"

namespace photo_commands_cases {

using namespace lumivora;
using commands_test::CommandsTest;
namespace fs = std::filesystem;

namespace {

// Turns an answer into JSON for the assertions. A failed answer is reported and gives a null
// value, so the test goes on to its other checks; text that is not JSON makes value() fail.
json::Value answer_value(const commands::AnswerText& answer) {
  EXPECT_TRUE(answer) << answer.error();
  return answer ? json::parse_json(*answer).value() : json::Value();
}

// The cache folder's files other than the thumbnails made at import.
std::vector<std::string> cache_files(const catalog::Catalog& catalog) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(catalog.cache_dir))
    if (entry.path().filename().string().find("-thumbnail-") == std::string::npos)
      names.push_back(entry.path().filename());
  return names;
}

// Only the photo id matters to these tests; the other two fields start empty.
app_state::EditSessionEntry session_of(const std::string& photo) { return {photo, {}, {}}; }

}  // namespace

TEST_F(CommandsTest, PhotoGetMakesOneDisplayJpegForAHeicPhotoHoweverManyAskAtOnce) {
  photo_engine_test::write_heic(folder() / "pano.heic", photo_engine_test::solid(512, 256, 200, 40, 40));
  const std::string photo = import("pano.heic");

  // The vector is sized before any thread starts and is not resized afterwards, so each caller can
  // write to its own element without a lock. The answers are read only after the threads have been
  // joined.
  std::vector<commands::AnswerText> answers(4);
  std::vector<std::thread> callers;
  for (auto& answer : answers) callers.emplace_back([&] { answer = commands::photo_get(host(), state, photo); });
  for (auto& t : callers) t.join();

  // The file name depends on the photo, its fingerprint and the variant, so the same key is
  // computed here to find out which file the four calls should have shared.
  const std::string key =
      library::derivative_cache_key(photo, catalog::get_photo(catalog(), photo)->fingerprint, "display");
  EXPECT_EQ(cache_files(catalog()), std::vector<std::string>{key}) << "one file, no temporary left";
  for (const auto& answer : answers) {
    auto record = answer_value(answer);
    EXPECT_EQ(record["id"].as_string(), photo);
  }
  auto served = catalog::resolve_photo_asset(catalog(), photo, "display");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(fs::path(*served).filename(), key);
  EXPECT_EQ(photo_engine_test::read_jpeg(*served).width, 512u);
}

TEST_F(CommandsTest, PhotoGetTouchesTheFileOnlyOfFormatsTheWebViewCannotShow) {
  const std::string jpeg = add_jpeg("pano.jpg");
  photo_engine_test::write_heic(folder() / "pano.heic", photo_engine_test::solid(256, 128, 10, 10, 200));
  const std::string heic = import("pano.heic");
  // Both originals vanish after the import. From here on a call can succeed only if it does not
  // need the picture file: the JPEG photo is answered from the catalog, while the HEIC one still
  // needs its display copy made.
  fs::remove(folder() / "pano.jpg");
  fs::remove(folder() / "pano.heic");

  EXPECT_EQ(answer_value(commands::photo_get(host(), state, jpeg))["id"].as_string(), jpeg);
  // The catalog's folder check words a vanished file of a photo still listed.
  EXPECT_EQ(commands::photo_get(host(), state, heic).error(), "The requested photo is unavailable");
  EXPECT_EQ(commands::photo_get(host(), state, "not-a-photo").error(),
            "The selected photo no longer exists in the catalog");
}

TEST_F(CommandsTest, PhotoGetStartsTheMissingEditedDisplayInTheBackground) {
  const std::string photo = add_jpeg("pano.jpg");
  catalog::EditCommitInput edit;
  edit.photo_id = photo;
  edit.fingerprint = catalog::get_photo(catalog(), photo)->fingerprint;
  edit.engine_version = std::string(library::kEngineIdentifier);
  edit.auto_baseline_json = "{}";
  edit.adjustments.exposure = 0.5;
  auto committed = catalog::commit_photo_edit(catalog(), edit);
  ASSERT_TRUE(committed) << committed.error();

  // The record is answered even though the render it starts ends in an error, which is reported
  // through the events instead.
  EXPECT_EQ(answer_value(commands::photo_get(host(), state, photo))["id"].as_string(), photo);
  // Waits for the background work to finish, since events read earlier could lack the closing one.
  recorder.join();
  std::vector<std::string> progress;
  for (const auto& event : recorder.events())
    if (event.name == "photo:edit-progress") progress.push_back(event.payload);
  ASSERT_EQ(progress.size(), 2u);
  // The payload is compared as text, so its key order counts too; revision 1 is the first save of
  // the edit.
  EXPECT_EQ(progress[0], R"({"phase":"rendering","photoId":")" + photo + R"(","progress":0,"revision":1})");
  EXPECT_NE(progress[1].find(R"("error":")"), std::string::npos) << progress[1];
  EXPECT_TRUE(state->rendering_keys.with([](auto& keys) { return keys.empty(); }).value())
      << "the render's mark is gone once it ended";
}

TEST_F(CommandsTest, OverridesCheckTheFieldOfViewWhateverTheKind) {
  const std::string photo = add_jpeg("flat.jpg", 640, 480);
  // Both limits belong to the range: 30 and 359 pass, 29.9 and 359.5 do not, and 400 is refused
  // even for sphere360. An accepted row without a stored value, such as standard with 120, leaves
  // the projection unchecked.
  struct Case {
    std::string kind;
    std::string fov;
    bool accepted;
    std::optional<double> stored;
  } cases[] = {
      {"sphere360", "400", false, {}}, {"partial", "30", true, 30.0},   {"partial", "359", true, 359.0},
      {"partial", "29.9", false, {}},  {"partial", "359.5", false, {}}, {"standard", "120", true, {}},
  };
  for (const auto& c : cases) {
    // The field of view is spliced in without quotes and is therefore read as a JSON number.
    auto input = json::read_json_text<models::PhotoOverrideInput>(R"({"photoId":")" + photo + R"(","kind":")" + c.kind +
                                                                  R"(","horizontalFov":)" + c.fov + "}")
                     .value();
    auto answer = commands::photo_set_override(state, input);
    if (!c.accepted) {
      EXPECT_EQ(answer.error(), "Partial panorama field of view must be between 30\u00b0 and 359\u00b0")
          << c.kind << " " << c.fov;
      continue;
    }
    auto record = answer_value(answer);
    EXPECT_EQ(record["kind"].as_string(), c.kind);
    EXPECT_EQ(record["classificationSource"].as_string(), "user");
    if (c.stored) {
      EXPECT_EQ(record["projection"]["horizontalFov"].as_double(), *c.stored);
    }
  }
  // The cases all work on the same photo, so what is left is the kind of the last row, standard.
  auto stored = catalog::get_photo(catalog(), photo);
  EXPECT_EQ(stored->kind, models::PhotoKind::standard) << "the last accepted override holds";
}

TEST_F(CommandsTest, AVideosDisplayTypeCannotBeChanged) {
  library_road_test::make_mp4(folder() / "walk.mp4", 64, 32);
  const std::string video = import("walk.mp4");
  auto input =
      json::read_json_text<models::PhotoOverrideInput>(R"({"photoId":")" + video + R"(","kind":"partial"})").value();
  EXPECT_EQ(commands::photo_set_override(state, input).error(), "A video's display type can't be changed");
  // A photo that is not in the catalog is reported as such, whatever kind is asked for.
  auto missing = json::read_json_text<models::PhotoOverrideInput>(R"({"photoId":"gone","kind":"partial"})").value();
  EXPECT_EQ(commands::photo_set_override(state, missing).error(), "The selected photo no longer exists in the catalog");
}

TEST_F(CommandsTest, ReleasingClosesThePhotosSessionsAndRemovesOnlyTransientPhotos) {
  const std::string kept = add_jpeg("kept.jpg");
  fs::create_directories(dir.file("loose"));
  photo_engine_test::write_jpeg(dir.file("loose") / "single.jpg", photo_engine_test::solid(64, 32, 1, 2, 3));
  const std::string single = platform::new_uuid();
  const std::string single_path = (dir.file("loose") / "single.jpg").string();
  // A photo opened by itself has three records under one id: the catalog entry in the Others root,
  // the source path and the access grant for its folder. They are built by hand here so that the
  // release has all of them to deal with.
  ASSERT_TRUE(library::import_photo(catalog(), std::string(catalog::kOthersRootId), "single.jpg", single_path, single));
  ASSERT_TRUE(catalog::register_standalone_source(catalog(), single, single_path, std::nullopt));
  ASSERT_TRUE(app_state::register_root_folder_path(*state, single, dir.file("loose").string()));
  const std::string other_session = platform::new_uuid();
  (void)state->edit_sessions.with([&](auto& sessions) {
    sessions[platform::new_uuid()] = session_of(kept);
    sessions[platform::new_uuid()] = session_of(kept);
    sessions[other_session] = session_of(single);
  });

  EXPECT_TRUE(commands::photo_release_transient(state, kept));
  EXPECT_TRUE(catalog::get_photo(catalog(), kept)) << "a library photo stays";
  // The ids are copied out inside the callback, so nothing refers to the shared map once with()
  // has returned.
  auto open = state->edit_sessions.with([](auto& sessions) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : sessions) ids.push_back(id);
    return ids;
  });
  EXPECT_EQ(open.value(), std::vector<std::string>{other_session}) << "both sessions of the photo closed";

  EXPECT_TRUE(commands::photo_release_transient(state, single));
  EXPECT_EQ(catalog::get_photo(catalog(), single).error(), "The selected photo no longer exists in the catalog");
  EXPECT_TRUE(state->edit_sessions.with([](auto& s) { return s.empty(); }).value());
  EXPECT_FALSE(state->access_grants.with([&](auto& g) { return g.contains(single); }).value());
  EXPECT_TRUE(fs::exists(single_path)) << "the user's file is never touched";

  // Releasing an id that belongs to no photo succeeds, so a second release of the same photo is no
  // error. Text that is not a UUID is refused, as the next call shows.
  EXPECT_TRUE(commands::photo_release_transient(state, platform::new_uuid()));
  EXPECT_EQ(commands::photo_release_transient(state, "kept.jpg").error(), "Photo ID must be a UUID");
}

}  // namespace photo_commands_cases
