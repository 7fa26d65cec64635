// The video opening commands as the page calls them: answers, refusals in
// their order, and the work permit.
#include "commands/video_commands.h"
#include "platform/uuid_text.h"
#include "session_fixtures.h"
#include "video_sessions/openable_videos.h"

namespace video_commands_cases {

using namespace lumivora;
using namespace video_sessions_test;

// Checks the raw answer text as well as its parsing, so the order of the keys is part of what the
// test holds fixed.
TEST_F(SessionTest, LibraryVideoOpenOpensVideosAndRefusesTheRestInOrder) {
  flat_clip(folder() / "walk.mp4", 64, 32);
  const std::string video = import("walk.mp4");
  const std::string photo = add_jpeg("pano.jpg", 64, 32);
  auto answer = commands::library_video_open(host(), state, video, kBase);
  ASSERT_TRUE(answer) << answer.error();
  auto session = json::parse_json(*answer);
  ASSERT_TRUE(session);
  // The id comes from the state's own list, so the comparison below ties the answer to the session
  // actually held. The 7 is the length of the opening text up to the id's first character, and the
  // 1 is the closing quote.
  const std::string id = open_ids().front();
  EXPECT_EQ(answer->substr(0, 7 + id.size() + 1), "{\"id\":\"" + id + "\"");
  EXPECT_NE(answer->find("\"fileName\":\"walk.mp4\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("\"projection\":\"equirectangular\",\"streams\":[{\"url\":\"" + url(id, 0) + "\""),
            std::string::npos)
      << *answer;
  // The clip has no camera trailer, hence the four nulls.
  EXPECT_NE(answer->find("\"camera\":null,\"calibration\":null,\"decoding\":null,\"motion\":null}"), std::string::npos)
      << *answer;
  EXPECT_TRUE(commands::video_close(state, id));
  EXPECT_TRUE(commands::video_close(state, id)) << "closing twice is harmless";
  EXPECT_TRUE(open_ids().empty());

  struct Case {
    std::string id, error;
  } cases[] = {
      {"walk.mp4", "The video is unavailable"},
      {photo, "This item is not a video"},
      {platform::new_uuid(), "The selected photo no longer exists in the catalog"},
      {video, "The selected photo is unavailable"},  // its folder is offline
  };
  // The folder goes offline before the loop, so all four cases run in that state, yet just the
  // last expects the availability message. The other refusals must therefore be decided earlier.
  ASSERT_TRUE(catalog::set_library_root_availability(catalog(), root_id, false));
  for (const auto& c : cases) {
    auto answer = commands::library_video_open(host(), state, c.id, kBase);
    ASSERT_FALSE(answer) << c.id;
    EXPECT_EQ(answer.error(), c.error);
  }
  // Neither the closed session nor the four refusals may leave a grant behind. Looping names each
  // leftover, which a plain check for emptiness would not.
  for (const auto& [key, path] : grants()) ADD_FAILURE() << "left registered: " << key << " " << path;
}

TEST_F(SessionTest, AnUpdateInPreparationRefusesOpeningButNotChoosing) {
  flat_clip(folder() / "clip.mp4", 64, 32);
  const fs::path answers = dir.file("dialog-answers");
  // One line per dialog: the empty first line is a cancel, the second a chosen path. The temporary
  // stream closes at the end of the statement, so the text is on disk before the dialogs are made.
  std::ofstream(answers) << "\n" << (folder() / "clip.mp4").string() << "\n";
  auto dialogs = shell::make_scripted_dialogs(answers.string());

  EXPECT_EQ(commands::AnswerText(commands::video_choose(*dialogs, state)).value_or(""), "null") << "cancelled";
  state->update_preparing = true;
  auto chosen = commands::video_choose(*dialogs, state);
  ASSERT_TRUE(chosen) << chosen.error();
  // The answer is a JSON string, so the expected text is the path in quotes.
  EXPECT_EQ(*chosen, "\"" + (folder() / "clip.mp4").string() + "\"");
  // Both calls run while the flag is set. The fresh UUID is in no catalog, so getting the update
  // message shows that the permit is checked before the item is looked up.
  for (auto answer : {commands::video_open(host(), state, (folder() / "clip.mp4").string(), kBase),
                      commands::library_video_open(host(), state, platform::new_uuid(), kBase)}) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "An app update is preparing to install; new work is paused");
  }
  state->update_preparing = false;
  // The path was chosen while the update was being prepared, and that choice still counts once the
  // flag is cleared.
  auto opened = commands::video_open(host(), state, (folder() / "clip.mp4").string(), kBase);
  ASSERT_TRUE(opened) << opened.error();
  auto relative = commands::video_open(host(), state, "clip.mp4", kBase);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), video_sessions::kChooseVideo);
}

// A path from the page opens only a video the user handed over (chosen,
// dropped, named at launch) or one in a library folder; paths that opening
// refuses anyway keep their own message.
TEST_F(SessionTest, VideoOpenOpensWhatTheUserHandedOverOrTheLibraryHolds) {
  const fs::path elsewhere = dir.file("elsewhere");
  fs::create_directories(elsewhere);
  flat_clip(elsewhere / "chosen.mp4", 64, 32);
  // Copies are separate files, so handing over one of them grants nothing for the others. The
  // directory link made below gives the same files a second spelling.
  fs::copy_file(elsewhere / "chosen.mp4", elsewhere / "dropped.mp4");
  fs::copy_file(elsewhere / "chosen.mp4", folder() / "kept.mp4");
  fs::create_directory_symlink(elsewhere, dir.file("shortcut"));
  auto open = [&](const fs::path& path) { return commands::video_open(host(), state, path.string(), kBase); };

  // These run before anything is handed over. A relative or missing path keeps its own message,
  // while an existing file outside the library gets the hand-over refusal, also when reached
  // through the link.
  struct Refusal {
    fs::path path;
    std::string message;
  } refusals[] = {
      {elsewhere / "chosen.mp4", std::string(video_sessions::kVideoNotHandedOver)},
      {dir.file("shortcut") / "dropped.mp4", std::string(video_sessions::kVideoNotHandedOver)},
      {"chosen.mp4", video_sessions::kChooseVideo},
      {elsewhere / "missing.mp4", "The selected photo is unavailable"},
  };
  for (const auto& r : refusals) {
    auto refused = open(r.path);
    ASSERT_FALSE(refused) << r.path;
    EXPECT_EQ(refused.error(), r.message) << r.path;
  }
  EXPECT_TRUE(grants().empty());

  EXPECT_TRUE(open(folder() / "kept.mp4")) << "a library folder's video";
  const fs::path answers = dir.file("dialog-answers");
  std::ofstream(answers) << (elsewhere / "chosen.mp4").string() << "\n";
  auto dialogs = shell::make_scripted_dialogs(answers.string());
  // Choosing is what permits the next open: the same path was refused in the loop above.
  ASSERT_TRUE(commands::video_choose(*dialogs, state));
  EXPECT_TRUE(open(elsewhere / "chosen.mp4")) << "chosen in the open dialog";
  // Dropped under one spelling, opened under another.
  video_sessions::remember_handed_files(*state, {(dir.file("shortcut") / "dropped.mp4").string()});
  // The file was remembered through the link and is opened by its direct path, so the two
  // spellings have to be matched as one file. Comparing the path texts would refuse it.
  auto dropped = open(elsewhere / "dropped.mp4");
  EXPECT_TRUE(dropped) << dropped.error();
}

}  // namespace video_commands_cases
