// The edited export and the batch export through the real program's bridge:
// the save dialog's answer, a dismissed dialog, the refusals before any
// dialog, and the batch commands without a job.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>

#include "fixtures.h"
#include "json/json.h"
#include "program.h"

namespace lumivora::testing::edited_export_bridge {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs photo exports in a running program whose file dialogs are answered by the test.
// open_edit_session scans a generated panorama and opens an edit on it, and export_edit sends that
// session's document with a format; the destination comes from the dialog answer set beforehand.
// An answer therefore has to be in place before the command that opens the dialog. The first test
// walks through refusals, a dismissed dialog and a written file, and the second stops the program
// in the middle of an export.
json::Value parsed(const std::string& text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

// Members are assigned one after the other, so a key given twice keeps its last value.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [key, value] : members) v[key] = value;
  return v;
}

// Decodes a body that is a JSON string, so messages and paths compare without quotes and escapes.
// Another kind of body comes back as it is, which makes a failed comparison show what was really
// answered.
std::string text_of(const HttpAnswer& answer) {
  const auto v = parsed(answer.body);
  return v.is_string() ? v.as_string() : answer.body;
}

struct EditSession {
  std::string photo_id, session_id;
  json::Value document;
};

// A panorama `width` wide, scanned in `folder`, with an edit session open on it.
EditSession open_edit_session(Program& program, EventStream& events, const DialogAnswers& answers,
                              const std::string& folder, std::uint32_t width) {
  fs::create_directories(folder);
  photo_engine_test::write_jpeg(folder + "/pano.jpg", photo_engine_test::solid(width, width / 2, 90, 120, 150));
  // Set before library_add_root, which takes its folder from the dialog.
  answers.answer(folder);
  EXPECT_EQ(program.invoke("library_add_root").status, 200);
  // The command returns before the scan is done, so the change events are read until one mentions
  // scanComplete. Listing the photos earlier could find the page still empty, and at(0) needs one
  // item.
  while (auto changed = events.next("library:changed", 60s))
    if (changed->find("scanComplete") != std::string::npos) break;
  const auto page = parsed(program.invoke("photo_list", R"({"query":{}})").body);
  EditSession edit;
  edit.photo_id = page.find("items")->as_array().at(0).find("id")->as_string();
  const auto session =
      parsed(program.invoke("photo_edit_begin", json::write_json(object({{"photoId", edit.photo_id}}))).body);
  edit.session_id = session.find("id")->as_string();
  edit.document = *session.find("document");
  return edit;
}

// The suggested name ends in .jpg whatever the format is; the file goes where the dialog's answer
// says.
HttpAnswer export_edit(const Program& program, const EditSession& edit, const std::string& format) {
  return program.invoke("photo_edit_export",
                        json::write_json(object({{"input", object({{"sessionId", edit.session_id},
                                                                   {"document", edit.document},
                                                                   {"format", format},
                                                                   {"suggestedFileName", "pano-edited.jpg"}})}})));
}

TEST(EditedExportBridge, ExportsThroughTheSaveDialogAndRefusesBeforeIt) {
  TempDir home;
  DialogAnswers answers(home);
  Program program(home, {{"--headless"}, {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers.path()}}, "", true});
  EventStream events(program);
  const std::string folder = home.path() + "/pictures";
  const EditSession edit = open_edit_session(program, events, answers, folder, 1024);
  const std::string& photo_id = edit.photo_id;
  const std::string& session_id = edit.session_id;
  auto export_as = [&](const std::string& format) { return export_edit(program, edit, format); };
  // The format is matched as written: PNG in capitals is refused, while png is accepted further
  // down.
  const auto upper = export_as("PNG");
  EXPECT_EQ(upper.status, 400);
  EXPECT_EQ(text_of(upper), "Edited photos can be exported as JPEG or PNG");

  answers.answer("");  // dismissed
  // A dismissed dialog is not a failure: the status is 200 and the result is null instead of a
  // path.
  const auto dismissed = export_as("png");
  EXPECT_EQ(dismissed.status, 200);
  EXPECT_EQ(dismissed.body, "null");

  const std::string destination = home.path() + "/out/pano-edited.png";
  fs::create_directories(home.path() + "/out");
  answers.answer(destination);
  const auto written = export_as("png");
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(text_of(written), destination);
  // Reading the file back as PNG checks the real format and not just its name, and the width of
  // 1024 shows that it was written at the photo's full size.
  EXPECT_EQ(photo_engine_test::read_png(destination).width, 1024u);

  // The dialog now answers with the scanned photo's own path, so the refusal can come only after
  // the dialog.
  answers.answer(folder + "/pano.jpg");
  const auto over_original = export_as("jpeg");
  EXPECT_EQ(over_original.status, 400);
  EXPECT_EQ(text_of(over_original), "Export cannot overwrite the original photo");
  // No export is running at this point; cancelling answers null all the same.
  EXPECT_EQ(program.invoke("photo_edit_cancel_export", json::write_json(object({{"sessionId", session_id}}))).body,
            "null");

  EXPECT_EQ(program.invoke("photo_batch_export_get").body, "null");
  // The exports above wrote files without saving the edit, so for the batch export the photo still
  // has no saved edits.
  const auto unsaved = program.invoke("photo_batch_export_start", R"({"input":{"photoIds":[")" + photo_id + R"("]}})");
  EXPECT_EQ(unsaved.status, 400);
  EXPECT_EQ(text_of(unsaved), "pano.jpg has no saved edits and cannot be batch exported");
  // The job id is a well-formed UUID that belongs to no job, so the lookup is what refuses it.
  const auto missing =
      program.invoke("photo_batch_export_cancel", R"({"jobId":"6f0d2c4e-8b1a-4c3d-9e5f-7a6b5c4d3e2f"})");
  EXPECT_EQ(text_of(missing), "The batch export is unavailable");

  program.terminate();
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

// The program is told to stop while an export writes its file: it ends only after the export
// has answered and its file is complete.
TEST(EditedExportBridge, StoppingWhileAnExportRunsLetsItFinish) {
  TempDir home;
  DialogAnswers answers(home);
  Program program(home, {{"--headless"}, {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers.path()}}, "", true});
  EventStream events(program);
  // Four times the width of the first test means sixteen times the pixels, which gives the stop
  // request time to arrive while the export is still working.
  const EditSession edit = open_edit_session(program, events, answers, home.path() + "/pictures", 4096);
  const std::string destination = home.path() + "/pano-edited.jpg";
  answers.answer(destination);
  // invoke waits for the answer, so it runs on a second thread while this one watches the progress
  // and stops the program.
  auto running = std::async(std::launch::async, [&] { return export_edit(program, edit, "jpeg"); });
  std::optional<std::string> progress;
  // Waits until the export reports that it has started, since stopping earlier would test nothing.
  // A timeout leaves progress empty, and the ASSERT below reports it.
  while ((progress = events.next("photo:edit-progress", 60s)) &&
         progress->find(R"("stage":"started")") == std::string::npos) {}
  ASSERT_TRUE(progress) << program.stderr_text();
  program.terminate();

  // The answer has to arrive although the program was told to stop before it was ready.
  const HttpAnswer written = running.get();
  EXPECT_EQ(written.status, 200) << written.body;
  EXPECT_EQ(text_of(written), destination);
  EXPECT_EQ(photo_engine_test::read_jpeg(destination).width, 4096u);
  EXPECT_EQ(program.wait(), 0) << program.stderr_text();
}

}  // namespace
}  // namespace lumivora::testing::edited_export_bridge
