// Saving a drawn view: the picture checks before any dialog, the dialog on its
// own thread (the caller is free while it is open), the write, the answer.
#include "commands/snapshot_save.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "commands/saved_files.h"
#include "commands/snapshot_data.h"
#include "fixtures.h"
#include "library_road_fixture.h"

namespace commands_snapshot_save {

namespace {

namespace fs = std::filesystem;
using namespace lumivora;

// Standard base64 with padding, so the tests can build data URLs from raw bytes. Three bytes
// become four characters of 6 bits: ff d8 ff splits into 63, 61, 35, 63, which gives "/9j/".
std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for an input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes such as 0x89 and 0xff from being sign-extended where char is signed,
    // which would set the upper bits and index outside the table.
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  // One byte left over gives two characters and "==", two bytes give three characters and "=". The
  // missing low bits are zero.
  if (bytes.size() - i == 1) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

// Real signatures followed by plain text. That is enough to get past the picture checks, which
// therefore do not decode the image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "jpeg bytes";

// Answers each dialog from a queue; a dialog with no answer yet waits, as a user would.
class WaitingDialogs final : public shell::Dialogs {
 public:
  std::optional<std::vector<std::string>> pick(const shell::DialogRequest& request) override {
    std::unique_lock hold(mutex_);
    // The request is recorded and announced before the wait, so wait_shown can return while this
    // dialog is still open. Waiting releases the mutex, which lets answer() in.
    requests.push_back(request);
    changed_.notify_all();
    changed_.wait(hold, [&] { return !answers_.empty(); });
    auto answer = answers_.front();
    answers_.erase(answers_.begin());
    if (answer.empty()) return std::nullopt;
    return std::vector<std::string>{answer};
  }
  void answer(const std::string& path) {
    std::lock_guard hold(mutex_);
    answers_.push_back(path);
    // Both waits share one condition variable, so all waiters are woken; waking just one might
    // pick a thread whose condition still does not hold.
    changed_.notify_all();
  }
  // `count` is the total since the test began, not the number of dialogs open now.
  void wait_shown(std::size_t count) {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return requests.size() >= count; });
  }
  std::size_t shown() {
    std::lock_guard hold(mutex_);
    return requests.size();
  }
  // The tests read this without the mutex, which holds as long as wait_shown has returned and no
  // further dialog is being opened.
  std::vector<shell::DialogRequest> requests;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

class SnapshotSaveTest : public ::testing::Test {
 protected:
  ~SnapshotSaveTest() override {
    // The dialog threads are joined first, while the host they were given is still running. A
    // dialog left without an answer would block here for ever, so a test must answer every dialog
    // it opens.
    for (auto& t : dialog_threads) t.join();
    recorder.join();
  }

  // Starts the command; answers the future of its one answer.
  std::future<commands::AnswerText> save(const std::string& data_url, const std::string& name,
                                         const std::string& format) {
    // Shared because a std::promise cannot be copied, while a callback that holds a shared pointer
    // to it can be. The counter is shared in the same way, so a second answer is seen by the same
    // count.
    auto promise = std::make_shared<std::promise<commands::AnswerText>>();
    auto future = promise->get_future();
    auto answers = std::make_shared<int>(0);
    commands::snapshot_save(
        dialogs, recorder.host(), [this](std::function<void()> task) { dialog_threads.emplace_back(std::move(task)); },
        state, {data_url, name, format},
        [promise, answers](commands::AnswerText answer) {
          EXPECT_EQ(++*answers, 1) << "answered twice";
          promise->set_value(std::move(answer));
        });
    return future;
  }
  // Waits for the answer and uses up the future. A success is put in brackets, so a cancelled save
  // reads "(answered null)" and cannot be taken for a message.
  static std::string refusal(std::future<commands::AnswerText>& future) {
    auto answer = future.get();
    return answer ? "(answered " + *answer + ")" : answer.error().message();
  }

  photo_engine_test::TempDir dir;
  WaitingDialogs dialogs;
  std::vector<std::thread> dialog_threads;
  std::shared_ptr<app_state::NativeState> state = std::make_shared<app_state::NativeState>();
  library_road_test::RecordingHost recorder;
};

TEST_F(SnapshotSaveTest, BadPicturesAreRefusedBeforeAnyDialog) {
  struct Case {
    std::string data_url, format, message;
  } cases[] = {
      {"data:image/jpeg;base64," + base64(kJpeg), "jpg", "Unsupported snapshot format."},
      {"data:image/png;base64," + base64(kPng), "jpeg", "Snapshot data does not match its file format."},
      {"data:image/png;base64,@@@@", "png", "Snapshot data is not valid base64."},
      {"data:image/png;base64," + base64(kJpeg), "png", "Snapshot data has an invalid image signature."},
      {"data:image/png;base64,", "png", "Snapshot data is empty or larger than 64 MB."},
  };
  for (const auto& c : cases) {
    auto answer = save(c.data_url, "view.png", c.format);
    EXPECT_EQ(refusal(answer), c.message) << c.format;
  }
  // The picture is good this time, so the refusal can come only from the update gate.
  state->update_preparing = true;
  auto refused = save("data:image/png;base64," + base64(kPng), "view.png", "png");
  EXPECT_EQ(refusal(refused), app_state::kUpdatePreparing);
  // Covers all the saves above. One that did open a dialog would have hung in refusal(), since no
  // answer is queued.
  EXPECT_EQ(dialogs.shown(), 0u);
}

TEST_F(SnapshotSaveTest, TheDialogHoldsNoCallerAndTheChosenFileGetsThePicture) {
  const fs::path target = dir.file("saved view.jpg");
  // The target already exists, so the save has to replace a file.
  std::ofstream(target) << "an older file";
  auto answer = save("data:image/jpeg;base64," + base64(kJpeg), "Hall.view.png", "jpeg");
  // The command returned while its dialog is still open.
  dialogs.wait_shown(1);
  // A wait of zero only asks whether the answer is there yet; it must not be, as the dialog has
  // had no reply.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  const auto& shown = dialogs.requests.at(0);
  EXPECT_EQ(shown.title, "Save panorama snapshot");
  // Only the last extension is swapped for the format's own: "Hall.view.png" saved as jpeg is
  // offered as "Hall.view.jpg".
  EXPECT_EQ(shown.default_name, "Hall.view.jpg");
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "JPEG image");
  EXPECT_EQ(shown.filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg"}));

  dialogs.answer(target.string());
  auto saved = answer.get();
  ASSERT_TRUE(saved) << saved.error();
  // The answer is the path as a JSON string, with quotes and escapes, and not the bare path.
  EXPECT_EQ(*saved, json::write_json(json::Value(target.string())));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kJpeg);
  EXPECT_TRUE(commands::is_saved_file(target.string()));
  // The permit was given back with the answer.
  EXPECT_TRUE(app_state::acquire_work_permit(*state));
}

TEST_F(SnapshotSaveTest, CancelUnicodeAndWriteFailuresLeaveNothingRemembered) {
  const std::string png = "data:image/png;base64," + base64(kPng);
  auto cancelled = save(png, "", "png");
  dialogs.wait_shown(1);
  // An empty suggested name falls back to a built-in one with the format's extension.
  EXPECT_EQ(dialogs.requests.at(0).default_name, "lumivora-snapshot.png");
  dialogs.answer("");
  EXPECT_EQ(refusal(cancelled), "(answered null)");

  // The byte 0xff cannot occur in UTF-8, so this path has no valid text form. It must be refused
  // before a file is created.
  const std::string not_unicode = dir.file("view\xff.png").string();
  auto refused = save(png, "view.png", "png");
  dialogs.wait_shown(2);
  dialogs.answer(not_unicode);
  EXPECT_EQ(refusal(refused), commands::kSnapshotPathNotUnicode);
  EXPECT_FALSE(fs::exists(not_unicode));

  // The parent folder does not exist, so opening the file for writing fails.
  const std::string no_folder = dir.file("missing/view.png").string();
  auto failed = save(png, "view.png", "png");
  dialogs.wait_shown(3);
  dialogs.answer(no_folder);
  // Only the start is compared, because the rest is the reason for the failure.
  EXPECT_TRUE(refusal(failed).starts_with("Could not save the snapshot: "));
  EXPECT_FALSE(commands::is_saved_file(no_folder));
}

}  // namespace

}  // namespace commands_snapshot_save
