// Slideshow music over real files, a scripted open dialog and a host that runs
// the read on a thread of its own.
#include "commands/slideshow_music.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "fixtures.h"
#include "library_road_fixture.h"
#include "platform/uuid_text.h"

namespace commands_slideshow_music {

namespace {

namespace fs = std::filesystem;
namespace commands = lumivora::commands;
namespace shell = lumivora::shell;

constexpr const char* kWrongType = "Choose an MP3, M4A, AAC, WAV, FLAC or OGG music file";
constexpr const char* kWrongSize = "Choose a music file no larger than 100 MB";
constexpr const char* kChooseAgain = "Choose the music again";
// This is 100 * 1024 * 1024, so the MB in kWrongSize counts in steps of 1024. The limit is
// inclusive: a file of exactly 104,857,600 bytes passes and one byte more is refused.
constexpr std::uint64_t kLimit = 104'857'600;

// The message of a failed answer; a success reads as "(answered)".
std::string refusal(const commands::AnswerText& answer) { return answer ? "(answered)" : answer.error().message(); }

// Keeps each dialog request so the tests can see what was shown and how often.
class SeenDialogs final : public shell::Dialogs {
 public:
  // The dialogs are built before a test has written an answer, and lines appended to the file
  // later are still picked up.
  explicit SeenDialogs(const fs::path& answers) : scripted_(shell::make_scripted_dialogs(answers.string())) {}
  std::optional<std::vector<std::string>> pick(const shell::DialogRequest& request) override {
    // Recorded before the scripted answer is asked for, so a cancelled dialog counts as shown too.
    requests.push_back(request);
    return scripted_->pick(request);
  }
  std::vector<shell::DialogRequest> requests;

 private:
  std::unique_ptr<shell::Dialogs> scripted_;
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file of `size` bytes that takes no room on disk.
void write_sparse(const fs::path& path, std::uint64_t size) {
  // O_TRUNC drops the old bytes first, so when a chosen file is grown this way its whole content
  // reads back as zeros. ftruncate then sets the length without writing data, which keeps the 100
  // MB cases quick.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  ::close(fd);
}

class SlideshowMusicTest : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the host's threads have ended while the
  // state, the dialogs and the folder still exist.
  ~SlideshowMusicTest() override { recorder.join(); }

  fs::path file(const std::string& name) const { return dir.file(name); }
  fs::path music(const std::string& name, const std::string& bytes) {
    write_bytes(file(name), bytes);
    return file(name);
  }

  // The next dialog answers `path`; an empty text cancels it.
  void answer(const std::string& path) {
    // Appending queues the answers, one line for one dialog, in the order the test gives them. The
    // stream closes on return, so the line is in the file before the next dialog looks for it.
    std::ofstream out(answers, std::ios::app);
    out << path << '\n';
  }
  commands::AnswerText choose() { return commands::slideshow_choose_music(dialogs, state); }
  commands::AnswerText read(const std::string& id) {
    return commands::slideshow_read_music(recorder.host(), state, id);
  }
  // Chooses `path` and answers the new choice's id.
  std::string chosen(const fs::path& path) {
    answer(path.string());
    auto answered = choose();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. A failed choice is parsed as "null" instead, and the caller
    // gets an empty id.
    EXPECT_TRUE(answered) << answered.error();
    auto value = lumivora::json::parse_json(answered.value_or("null"));
    const auto* id = value ? value->find("id") : nullptr;
    return id && id->is_string() ? id->as_string() : "";
  }
  std::size_t remembered() {
    // 99 stands for choices that could not be reached, so that failure cannot pass for the 0 or 1
    // the tests expect.
    return state->slideshow_music.with([](auto& m) { return m.size(); }).value_or(99);
  }

  // The order of these members matters: `answers` is built from `dir`, and `dialogs` from
  // `answers`. Destruction runs the other way, so the folder goes last.
  photo_engine_test::TempDir dir;
  fs::path answers = dir.file("answers.txt");
  SeenDialogs dialogs{answers};
  std::shared_ptr<lumivora::app_state::NativeState> state = std::make_shared<lumivora::app_state::NativeState>();
  library_road_test::RecordingHost recorder;
};

TEST_F(SlideshowMusicTest, FilesAreCheckedByExtensionKindAndSize) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string content_type;  // empty when refused
    std::string error;
    std::uint64_t size = 0;
  };
  // Both helpers return a maker that captures its argument by value, since the maker runs long
  // after the helper's own parameter is gone.
  const auto bytes = [](std::string b) { return [b](const fs::path& p) { write_bytes(p, b); }; };
  const auto sparse = [](std::uint64_t n) { return [n](const fs::path& p) { write_sparse(p, n); }; };
  // The extension decides the type, whatever its case, and the bytes are not compared with it:
  // three bytes "m4a" pass as audio/mp4. ".mp3" is refused because a name that starts with its one
  // dot has no extension. The folder and the pipe have a good extension and get the size message.
  const std::vector<Case> cases = {
      {"SONG.MP3", bytes("ID3x"), "audio/mpeg", "", 4},
      {"a.m4a", bytes("m4a"), "audio/mp4", "", 3},
      {"a.Aac", bytes("aac"), "audio/aac", "", 3},
      {"a.wav", bytes("RIFF"), "audio/wav", "", 4},
      {"a.flac", bytes("fLaC"), "audio/flac", "", 4},
      {"a.ogg", bytes("OggS"), "audio/ogg", "", 4},
      {"a.oga", bytes("OggS"), "audio/ogg", "", 4},
      {"a.opus", bytes("OggS"), "audio/ogg", "", 4},
      {"a.wma", bytes("wma"), "", kWrongType},
      {"no-extension", bytes("mp3"), "", kWrongType},
      {".mp3", bytes("hidden"), "", kWrongType},
      {"a.mp3.txt", bytes("mp3"), "", kWrongType},
      {"a.mp\xC3\xA9", bytes("mp3"), "", kWrongType},
      {"empty.mp3", bytes(""), "", kWrongSize},
      {"folder.mp3", [](const fs::path& p) { fs::create_directory(p); }, "", kWrongSize},
      {"pipe.mp3", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "", kWrongSize},
      {"limit.mp3", sparse(kLimit), "audio/mpeg", "", kLimit},
      {"over.mp3", sparse(kLimit + 1), "", kWrongSize},
      {"missing.mp3", [](const fs::path&) {}, "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(file(c.name));
    auto checked = commands::validate_music_file(file(c.name).string());
    if (c.content_type.empty()) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    } else {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked->content_type, c.content_type);
      EXPECT_EQ(checked->size_bytes, c.size);
    }
  }
}

TEST_F(SlideshowMusicTest, LinksAreFollowedToTheFileTheyName) {
  // The text is 12 bytes long, so the size checked below can come only from the target and not
  // from the link itself.
  const auto target = music("target.flac", "twelve bytes");
  fs::create_symlink(target, file("link.ogg"));
  auto linked = commands::validate_music_file(file("link.ogg").string());
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->content_type, "audio/ogg");  // the chosen name decides the type
  EXPECT_EQ(linked->size_bytes, 12u);

  // Creating a link does not need its target, so this one names a file that was never made and the
  // check reports the target's absence.
  fs::create_symlink(file("gone.mp3"), file("dangling.mp3"));
  auto dangling = commands::validate_music_file(file("dangling.mp3").string());
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), "No such file or directory");

  const std::string id = chosen(file("link.ogg"));
  EXPECT_EQ(read(id).value_or("?"), "twelve bytes");
}

TEST_F(SlideshowMusicTest, ChoiceAnswersItsRecordAndShowsTheMusicDialog) {
  // The length is given because the text holds a zero byte, where a plain literal would end after
  // "Ogg". The sizeBytes of 5 in the answer counts that byte and the S after it.
  const auto path = music("Morning Walk.opus", std::string("Ogg\0S", 5));
  answer(path.string());
  auto answered = choose();
  ASSERT_TRUE(answered) << answered.error();
  auto value = lumivora::json::parse_json(*answered);
  ASSERT_TRUE(value);
  const std::string id = value->find("id")->as_string();
  // An id that equals its own canonical form is a valid UUID already written in that form.
  EXPECT_EQ(lumivora::platform::canonical_uuid(id), id);
  // Comparing the whole text, not the parsed value, also fixes the order of the keys.
  EXPECT_EQ(*answered,
            "{\"id\":\"" + id + "\",\"fileName\":\"Morning Walk.opus\",\"contentType\":\"audio/ogg\",\"sizeBytes\":5}");

  ASSERT_EQ(dialogs.requests.size(), 1u);
  const auto& request = dialogs.requests.front();
  EXPECT_EQ(request.kind, shell::DialogRequest::Kind::OpenFile);
  EXPECT_EQ(request.title, "Choose music for the slideshow");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Music");
  EXPECT_EQ(request.filters[0].extensions,
            (std::vector<std::string>{"mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus"}));
}

TEST_F(SlideshowMusicTest, ChoiceIsReadOnceAndOnlyTheLatestIsKept) {
  const auto first = music("first.mp3", "first");
  const auto second = music("second.wav", std::string("sec\0nd", 6));

  // A cancelled dialog is a success whose answer is JSON null, and it stores nothing.
  answer("");
  EXPECT_EQ(choose().value_or("?"), "null");
  EXPECT_EQ(remembered(), 0u);

  const std::string first_id = chosen(first);
  const std::string second_id = chosen(second);
  ASSERT_NE(first_id, second_id);
  // The second choice replaced the first instead of joining it.
  EXPECT_EQ(remembered(), 1u);

  // A read with the replaced id fails but must leave the current choice alone, as the next read
  // shows.
  EXPECT_EQ(refusal(read(first_id)), kChooseAgain);
  auto bytes = read(second_id);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string("sec\0nd", 6));
  // A successful read uses up the choice, so the same id cannot be read twice.
  EXPECT_EQ(refusal(read(second_id)), kChooseAgain);
  EXPECT_EQ(remembered(), 0u);
}

TEST_F(SlideshowMusicTest, CancelledOrRefusedChoiceKeepsTheEarlierOne) {
  const std::string id = chosen(music("kept.m4a", "kept"));
  answer("");
  EXPECT_EQ(choose().value_or("?"), "null");
  answer(music("voice.wma", "wma").string());
  EXPECT_EQ(refusal(choose()), kWrongType);
  answer(music("blank.mp3", "").string());
  EXPECT_EQ(refusal(choose()), kWrongSize);
  // A URL is refused even with a good extension; the dialog must answer with a plain path.
  answer("file:///music/song.mp3");
  EXPECT_EQ(refusal(choose()), "The chosen file is not a file on this computer");

  // The choice made before the cancel and the three refusals is still there under its old id.
  EXPECT_EQ(read(id).value_or("?"), "kept");
}

TEST_F(SlideshowMusicTest, ReadChecksTheFileAsItIsNowAndDropsTheChoiceOnFailure) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    // The bytes expected from the read, or the message of its refusal.
    std::expected<std::string, std::string> answer;
  };
  const std::vector<Case> cases = {
      {"rewritten", [](const fs::path& p) { write_bytes(p, "new words"); }, std::string("new words")},
      {"grown", [](const fs::path& p) { write_sparse(p, kLimit + 1); }, std::unexpected(kWrongSize)},
      {"emptied", [](const fs::path& p) { write_bytes(p, ""); }, std::unexpected(kWrongSize)},
      {"removed", [](const fs::path& p) { fs::remove(p); }, std::unexpected("No such file or directory")},
      {"folder", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }, std::unexpected(kWrongSize)},
      // A pipe must not hold the read waiting for a writer.
      {"pipe", [](const fs::path& p) { fs::remove(p), ::mkfifo(p.c_str(), 0644); }, std::unexpected(kWrongSize)},
  };
  // The file is chosen as 12 good bytes and changed afterwards, so whatever the read reports comes
  // from the file as it is then. "rewritten" must give the 9 new bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = music(c.name + ".mp3", "chosen bytes");
    const std::string id = chosen(path);
    c.change(path);
    EXPECT_EQ(read(id), c.answer);
    // The first read has spent the choice even where it failed, so restoring the file would not
    // help; the user has to choose again.
    EXPECT_EQ(refusal(read(id)), kChooseAgain);
  }

  // Chosen at 5 bytes and grown to the limit before the read. The whole 104,857,600 bytes must
  // come back, so the size seen at the choice does not cap the read.
  const auto path = music("limit.mp3", "small");
  const std::string id = chosen(path);
  write_sparse(path, kLimit);
  auto whole = read(id);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), kLimit);
}

TEST_F(SlideshowMusicTest, PreparingUpdateRefusesBothWithoutShowingTheDialog) {
  const std::string id = chosen(music("song.mp3", "song"));
  state->update_preparing = true;
  answer(music("other.mp3", "other").string());
  EXPECT_EQ(refusal(choose()), "An app update is preparing to install; new work is paused");
  EXPECT_EQ(refusal(read(id)), "An app update is preparing to install; new work is paused");
  // The one request is from the choice made before the update began; the refused choice opened no
  // dialog, so its scripted answer was not used.
  EXPECT_EQ(dialogs.requests.size(), 1u);

  state->update_preparing = false;
  EXPECT_EQ(read(id).value_or("?"), "song");  // the refusal took nothing away
}

TEST_F(SlideshowMusicTest, PoisonedChoicesAnswerThePoisonedLockText) {
  const auto path = music("song.mp3", "song");
  // The exception leaves the block while `held` is alive, so the lock is released during
  // unwinding. That marks the choices as poisoned for whoever takes them next.
  try {
    auto held = state->slideshow_music.lock();
    throw std::runtime_error("failed while holding the choices");
  } catch (const std::runtime_error&) {}
  answer(path.string());
  EXPECT_EQ(refusal(choose()), "poisoned lock: another task failed inside");
  // This id was never handed out, yet the answer is the lock's text and not kChooseAgain, because
  // the choices cannot be searched at all.
  EXPECT_EQ(refusal(read("00000000-0000-4000-8000-000000000000")), "poisoned lock: another task failed inside");
}

}  // namespace

}  // namespace commands_slideshow_music
