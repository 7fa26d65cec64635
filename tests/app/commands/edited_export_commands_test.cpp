// The edited export command around its save dialog: an export holds its
// session's one place from before the dialog opens, so a second export is
// refused without a dialog, and a cancel while the dialog is open ends the
// export with nothing written.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "commands/edited_export_commands.h"
#include "commands_fixture.h"
#include "photo_edit/session_opening.h"
#include "shell/dialogs.h"

namespace commands_test::edited_export_commands_cases {
namespace {

using namespace lumivora;
using namespace std::chrono_literals;

class EditedExportCommands : public CommandsTest {
 protected:
  EditedExportCommands() : photo(add_jpeg("hall.jpg", 256, 128)) {
    auto opened = photo_edit::begin_edit_session(host(), state, photo);
    EXPECT_TRUE(opened) << opened.error();
    session = opened.value_or(photo_edit::PhotoEditSessionState{});
    std::ofstream{answers};
  }

  commands::AnswerText export_now() {
    models::PhotoEditExportInput input;
    input.session_id = session.id;
    input.document = session.document;
    input.format = "jpeg";
    input.suggested_file_name = "hall-edited.jpg";
    return answer_of([&](const auto& to) { commands::photo_edit_export(*dialogs, host(), state, input, to); });
  }
  void answer(const std::string& line) { std::ofstream(answers, std::ios::app) << line << "\n"; }
  // The open dialog's "hold" line becomes `line`, as a user's answer. The
  // file is replaced whole: rewritten in place, it is empty for a moment, and
  // a dialog reading it then takes that for a cancel.
  void release_hold(const std::string& line) {
    const std::string written = answers + ".new";
    std::ofstream(written) << line << "\n";
    fs::rename(written, answers);
  }
  bool export_registered() {
    return state->edit_exports.with([](const auto& exports) { return !exports.empty(); }).value_or(false);
  }
  // Waits (bounded) for the first export to hold its place with its dialog
  // open; when it never does, the dialog is dismissed so the export ends.
  bool wait_registered() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!export_registered()) {
      if (std::chrono::steady_clock::now() > until) {
        release_hold("");
        return false;
      }
      std::this_thread::yield();
    }
    return true;
  }
  std::size_t cancelled_events() {
    std::size_t n = 0;
    for (const auto& e : recorder.events())
      n += e.name == "photo:edit-progress" && e.payload.find("\"cancelled\"") != std::string::npos;
    return n;
  }

  std::string photo;
  photo_edit::PhotoEditSessionState session;
  std::string answers = dir.file("dialog-answers").string();
  std::unique_ptr<shell::Dialogs> dialogs = shell::make_scripted_dialogs(answers);
};

TEST_F(EditedExportCommands, ASecondExportOfTheSessionIsRefusedBeforeItsDialog) {
  const std::string first = dir.file("first.jpg").string(), third = dir.file("third.jpg").string();
  fs::remove(first);
  fs::remove(third);
  answer("hold");
  auto running = std::async(std::launch::async, [&] { return export_now(); });
  ASSERT_TRUE(wait_registered());
  const auto second = export_now();
  ASSERT_FALSE(second) << *second;
  EXPECT_EQ(second.error(), "An edited export is already running for this photo");
  release_hold(first);
  const auto written = running.get();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, json::write_json(json::Value(first)));
  // The second export showed no dialog: the next answer is the next export's.
  answer(third);
  const auto next = export_now();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, json::write_json(json::Value(third)));
  EXPECT_TRUE(fs::is_regular_file(first) && fs::is_regular_file(third));
}

TEST_F(EditedExportCommands, ACancelWhileTheDialogIsOpenEndsTheExportUnwritten) {
  const std::string chosen = dir.file("chosen.jpg").string();
  fs::remove(chosen);
  answer("hold");
  auto running = std::async(std::launch::async, [&] { return export_now(); });
  ASSERT_TRUE(wait_registered());
  ASSERT_TRUE(commands::photo_edit_cancel_export(host(), state, session.id));
  release_hold(chosen);
  const auto answered = running.get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "null");
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_EQ(cancelled_events(), 1u);
  EXPECT_FALSE(export_registered());
}

}  // namespace
}  // namespace commands_test::edited_export_commands_cases
