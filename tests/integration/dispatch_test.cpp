// Command dispatch through the real bridge of the headless program.
#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"
#include "models/edit_document.h"
#include "models/tour_records.h"
#include "models/transfer_settings.h"
#include "models/video_records.h"
#include "program.h"

namespace lumivora::testing::dispatch {
namespace {

// Sends command names with payload texts to a running headless program and compares the status and
// the body it answers, character for character. The DispatchTest cases share one program and one
// home folder, so the empty lists they expect hold only while no case adds photos, transfers or
// files. Expected refusals are either spelled out through wrapped or computed by
// value_reader_message, which runs the record's own reader in the test process. The OpenedFiles
// test stands apart: it launches two programs on one home and follows files and links from the
// second launch into the first one's queues.
class DispatchTest : public ::testing::Test {
 protected:
  // Runs once before the first case of the suite. The home folder has to exist first, because the
  // program is constructed on it.
  static void SetUpTestSuite() {
    home_ = new TempDir();
    program_ = new Program(*home_, {});
  }
  // Goes in the reverse order of the set-up: the program ends before the folder it was started on
  // is removed.
  static void TearDownTestSuite() {
    delete program_;
    delete home_;
  }
  // These are static because gtest builds a new fixture object for each case, while the program
  // has to outlive them. SetUpTestSuite is static too and has no object to store them in.
  static TempDir* home_;
  static Program* program_;
};
TempDir* DispatchTest::home_ = nullptr;
Program* DispatchTest::program_ = nullptr;

// Builds the whole JSON string as it stands in the body, outer quotes included. Nothing is escaped
// here, so a tail that holds quotes has to arrive already escaped, as the app_set_fullscreen row
// does with its \"yes\". The backticks need no escape in JSON.
std::string wrapped(const std::string& key, const std::string& command, const std::string& tail) {
  return "\"invalid args `" + key + "` for command `" + command + "`: " + tail + "\"";
}

TEST_F(DispatchTest, BindsArgumentsInTableOrderWithTheirExactTexts) {
  struct Case {
    // The payload is sent as raw text rather than built from a value, so that rows can hold an
    // array, a bare null or a repeated key.
    std::string command, payload;
    int status;
    // The exact JSON text of the answer, so a refusal's message carries its own quotes and a null
    // result is the four letters null.
    std::string body;
  };
  // The rows show how far each payload gets. A missing key or a wrong type is refused while
  // binding, with the wrapped message; a payload that binds fails later with the command's own
  // plain message. So photo_release_transient with an extra key reaches the UUID check, which
  // shows that unknown keys are ignored. The density 256 is one past the largest u8, 255. For
  // photo_list an absent query and a null query give the same empty page, while a limit of -1 is
  // refused under the name of the outer key, query.
  const std::vector<Case> cases = {
      {"photo_release_transient", "{}", 400,
       wrapped("photoId", "photo_release_transient", "command photo_release_transient missing required key photoId")},
      {"photo_release_transient", "[\"a\"]", 400, "\"The command's arguments must be a JSON object\""},
      {"photo_release_transient", "{\"photoId\":5}", 400,
       wrapped("photoId", "photo_release_transient", "invalid type: integer `5`, expected a string")},
      {"photo_edit_cancel_preview", "{\"generation\":\"g\"}", 400,
       wrapped("sessionId", "photo_edit_cancel_preview",
               "command photo_edit_cancel_preview missing required key sessionId")},
      {"tour_pick", "{\"tourId\":\"t\",\"density\":256}", 400,
       wrapped("density", "tour_pick", "invalid value: integer `256`, expected u8")},
      {"app_set_fullscreen", "{\"fullscreen\":\"yes\"}", 400,
       wrapped("fullscreen", "app_set_fullscreen", "invalid type: string \\\"yes\\\", expected a boolean")},
      {"transfer_retry", "{\"transferId\":\"t\",\"uploadUrl\":\"u\"}", 400,
       wrapped("headers", "transfer_retry", "command transfer_retry missing required key headers")},
      {"photo_list", "{}", 200, "{\"items\":[],\"total\":0}"},
      {"photo_list", "{\"query\":null}", 200, "{\"items\":[],\"total\":0}"},
      {"photo_list", "[1]", 400, "\"The command's arguments must be a JSON object\""},
      {"photo_list", "{\"query\":{\"limit\":-1}}", 400,
       wrapped("query", "photo_list", "invalid value: integer `-1`, expected u32")},
      {"photo_release_transient", "{\"photoId\":\"p\",\"extra\":1}", 400, "\"Photo ID must be a UUID\""},
      {"photo_get", "{\"photoId\":\"p\"}", 400, "\"The selected photo no longer exists in the catalog\""},
      {"updater_install", "{}", 400, "\"Download the verified installer before continuing\""},
      {"cache_stats", "{}", 200, "{\"bytesUsed\":0,\"thumbnailCount\":0,\"limitBytes\":2147483648}"},
      {"settings_get", "{}", 200,
       "{\"theme\":\"system\",\"cacheLimitBytes\":2147483648,\"checkForUpdatesAutomatically\":true,"
       "\"skippedVersion\":null}"},
      {"transfer_list", "{}", 200, "[]"},
      {"snapshot_reveal", "{\"path\":\"/etc/passwd\"}", 400,
       "\"Only a snapshot saved since Lumivora opened can be shown.\""},
      {"app_reveal_file", "{\"photoId\":\"p\"}", 400, "\"The selected photo is unavailable\""},
      {"app_open_external", "{\"destination\":\"Website\"}", 400, "\"Unknown external destination\""},
      {"open_oauth_url", "{\"url\":\"https://lumivora.app/oauth/authorize#x\"}", 400,
       "\"OAuth URL contains forbidden credentials or a fragment\""},
      {"app_open_cloud_project", "{\"projectUrl\":\"https://api.lumivora.app/p/abc\"}", 400,
       "\"Project URL is not an approved Lumivora link\""},
      {"slideshow_choose_music", "{}", 200, "null"},
      {"slideshow_read_music", "{\"id\":\"x\"}", 400, "\"Choose the music again\""},
      {"library_video_thumbnail_save", "{\"photoId\":\"p\",\"fingerprint\":\"f\",\"jpeg\":\"\"}", 400,
       "\"The video is unavailable\""},
      {"storage_scan_abandoned", "{\"request\":{}}", 400,
       wrapped("request", "storage_scan_abandoned", "missing field `generation`")},
      {"storage_cleanup_abandoned", "{\"input\":{\"auditId\":\"a\",\"candidateIds\":[]}}", 400,
       "\"Storage audit ID must be a UUID\""},
      {"storage_cleanup_abandoned", "{\"input\":{\"auditId\":\"a\"}}", 400,
       wrapped("input", "storage_cleanup_abandoned", "missing field `candidateIds`")},
      // A repeated key keeps its last value, whatever came before it.
      {"storage_cleanup_abandoned", "{\"input\":{\"auditId\":7,\"candidateIds\":[],\"auditId\":\"a\"}}", 400,
       "\"Storage audit ID must be a UUID\""},
      {"video_export_choose", "{\"suggestedFileName\":\"Walk\"}", 200, "null"},
      {"video_export_start", "{\"input\":{}}", 400,
       wrapped("input", "video_export_start", "missing field `sessionId`")},
      {"video_export_cancel", "{\"id\":\"nothing\"}", 200, "null"},
      {"app_take_pending_open_files", "{}", 200, "[]"},
      {"auth_take_pending_deep_links", "null", 400, "\"The command's arguments must be a JSON object\""},
      {"video_export_append", "{}", 400, "\"The frames must come as bytes.\""},
  };
  // The checks are EXPECT, so one wrong row does not hide the rows after it, and the command and
  // payload printed with a failure tell which row it was.
  for (const auto& c : cases) {
    const auto answer = program_->invoke(c.command, c.payload);
    EXPECT_EQ(answer.status, c.status) << c.command << " " << c.payload;
    EXPECT_EQ(answer.body, c.body) << c.command << " " << c.payload;
  }
}

// What the generic-value reader says of a record argument's text.
template <class T>
std::string value_reader_message(const std::string& member) {
  // Text that does not parse gives the parser's message, so a typing slip in a row's member would
  // show up as a different expected message rather than as a crash.
  auto value = json::parse_json(member);
  if (!value) return value.error().message();
  auto read = json::read_json_value<T>(*value);
  // An empty result means the reader accepted the value. The calling test relies on this to notice
  // a row that is not a refusal at all.
  return read ? "" : read.error().message();
}

// Record arguments are read from the body's text; each refusal is the one the
// record's reader gives for the parsed value: members in key order, a
// repeated key's last value, leftover elements counted.
TEST_F(DispatchTest, RecordArgumentsAreRefusedAsTheParsedValueIs) {
  struct Case {
    // The before text goes in directly after the opening brace, so where it is not empty it has to
    // end with its own comma. It supplies the other arguments, which have to bind for the refusal
    // to be about the record.
    std::string command, before, key, member;
    // Gives the expected message for the member. A std::function lets one table hold readers of
    // different record types, since they share the signature from text to message.
    std::function<std::string(const std::string&)> reader;
  };
  const auto start = &value_reader_message<models::VideoExportStart>;
  const auto document = &value_reader_message<models::PhotoEditDocument>;
  // Several rows hold two faults at once, so the message also tells which one is met first. In the
  // first row the text has width before sessionId, and both values are wrong; in the
  // tour_save_photos row the second photo has a wrong name and a wrong row. The bridge has to pick
  // the same fault as the reader does on the parsed value.
  const std::vector<Case> cases = {
      {"video_export_start", "", "input", R"({"width": -1, "sessionId": 5})", start},
      {"video_export_start", "", "input", R"(["s", "p", "c", 1, 2, 3])", start},
      {"video_export_start", "", "input", R"({"sessionId": "s", "path": "p", "codec": "c", "width": 1})", start},
      {"video_export_finish", "", "input", R"({"id": "a", "description": "d", "id": 7})",
       &value_reader_message<models::VideoExportFinish>},
      {"transfer_queue", "", "input",
       R"({"photoId": "p", "preparedAssetId": "a", "title": "t", "uploadUrl": "u", "headers": {"b": "1", "a": 2}})",
       &value_reader_message<models::TransferStartInput>},
      {"tour_render", R"("tourId": "t", )", "rows", "[1, -1]", &value_reader_message<std::vector<std::uint64_t>>},
      {"photo_export_panoramas", "", "photoIds", R"(["a", 1])", &value_reader_message<std::vector<std::string>>},
      {"tour_save_photos", R"("tourId": "t", "title": "x", )", "photos",
       R"([{"row": 1, "name": "a"}, {"name": 2, "row": -1}])", &value_reader_message<std::vector<models::TourPhoto>>},
      {"photo_edit_commit", R"("sessionId": "s", )", "document",
       R"({"tone": {"adjustments": {}}, "markups": {"items": [{"kind": "icon", "x": "bad"}]}})", document},
      {"photo_edit_commit", R"("sessionId": "s", )", "document",
       R"({"markups": {"items": [{"kind": "stamp"}]}, "tone": 1})", document},
      {"photo_edit_commit", R"("sessionId": "s", )", "document",
       R"({"tone": [{}, false, 3], "markups": {"items": [{"kind": "text", "kind": "text"}]}})", document},
  };
  for (const auto& c : cases) {
    // The expectation comes from the reader and not from a written text, so a changed wording in
    // the reader does not break this test; a difference between the two ways of reading does.
    const std::string message = c.reader(c.member);
    // Without this stop, a row that the reader accepts would be compared against a message with
    // nothing after the colon.
    ASSERT_FALSE(message.empty()) << c.member;
    // For the tour_render row this sends {"tourId": "t", "rows": [1, -1]}.
    const auto answer = program_->invoke(c.command, "{" + c.before + "\"" + c.key + "\": " + c.member + "}");
    EXPECT_EQ(answer.status, 400) << c.command << " " << c.member;
    // Here write_json adds the outer quotes and escapes those inside the message, so the reader's
    // text can be used as it is, unlike with wrapped.
    EXPECT_EQ(answer.body, json::write_json("invalid args `" + c.key + "` for command `" + c.command + "`: " + message))
        << c.member;
  }
}

// A wrong-typed value of 10 MB is named in its message, not sent back whole.
TEST_F(DispatchTest, AHugeWrongValueComesBackCut) {
  // 10 << 20 is 10,485,760 letters. A plain letter needs no escape, so it can be pasted straight
  // into the payload.
  const std::string huge(10 << 20, 'd');
  const auto answer = program_->invoke("tour_pick", R"({"tourId":"t","density":")" + huge + R"("})");
  EXPECT_EQ(answer.status, 400);
  // Of the value, the first 120 letters are kept, followed by an ellipsis inside the closing
  // quote. The argument, the command and the expected type still stand around it.
  EXPECT_EQ(answer.body, json::write_json("invalid args `density` for command `tour_pick`: invalid type: string \"" +
                                          std::string(120, 'd') + "\u2026\", expected u8"));
}

TEST_F(DispatchTest, RawBodiesAndTheirHeaders) {
  const std::string name = "video_export_append";
  // This request and the next each leave out one of the two headers, so each refusal names the
  // header that is absent.
  EXPECT_EQ(program_->invoke_bytes(name, "abc", {{"x-export-id", "e"}}).body,
            "\"The x-export-frames header is missing.\"");
  EXPECT_EQ(program_->invoke_bytes(name, "abc", {{"x-export-frames", "[]"}}).body,
            "\"The x-export-id header is missing.\"");
  // With both headers present the answer comes from looking up the export: no export was started
  // in this program, so the id e has nothing to append to.
  EXPECT_EQ(program_->invoke_bytes(name, "abc", {{"x-export-id", "e"}, {"x-export-frames", "[[3,0,1,1]]"}}).body,
            "\"This export has ended.\"");
  // A command that reads no value never looks at the payload.
  EXPECT_EQ(program_->invoke_bytes("app_take_pending_open_files", "\x01\x02").body, "[]");
  EXPECT_EQ(program_->invoke_bytes("transfer_list", "\x01\x02").body, "[]");
  // Bytes hold no keys, so a command that needs one gets a different message here than for a JSON
  // object that lacks the key.
  EXPECT_EQ(program_->invoke_bytes("photo_get", "x").body,
            wrapped("photoId", "photo_get",
                    "command photo_get expected a value for key photoId but the IPC call used a bytes payload"));
}

TEST_F(DispatchTest, FullScreenReachesTheSendersWindow) {
  // The window's state is read with a plain request instead of invoke, so the token and the origin
  // are passed by hand.
  const std::map<std::string, std::string> h{{"X-Lumivora-Token", program_->token()}, {"Origin", program_->origin()}};
  // Going on and then off shows that the value is carried through, and leaves the shared program's
  // window out of full screen for the cases that follow.
  for (const bool on : {true, false}) {
    const auto answer = program_->invoke("app_set_fullscreen", on ? "{\"fullscreen\":true}" : "{\"fullscreen\":false}");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "null");
    // The command answers null both times, so the effect has to be read back from the window
    // itself.
    EXPECT_EQ(program_->request("POST", "/shell/window.is_fullscreen", h).body, on ? "true" : "false");
  }
}

// Uses TEST and not the fixture, because the launch arguments are what is tested and the shared
// program was started without these.
TEST(OpenedFiles, LaunchAndSecondLaunchQueueNewMediaAndSignInLinks) {
  TempDir home;
  const std::string photo = home.file("a/Beach.JPG");
  const std::string video = home.file("b/walk.mp4");
  // Of these arguments only the photo is queued: the text file, the unknown option and the empty
  // argument are passed over. The capital .JPG counts as a photo as well.
  Program first(home, {{"--headless", photo, "notes.txt", "-x", ""}, {}, "", true});
  // The stream is opened before the second launch, so that the events caused by that launch can be
  // read from it afterwards.
  EventStream events(first);
  EXPECT_EQ(first.invoke("app_take_pending_open_files").body, "[\"" + photo + "\"]");
  // Taking the files empties the queue, so a second take finds nothing.
  EXPECT_EQ(first.invoke("app_take_pending_open_files").body, "[]");

  const std::string callback = "app.lumivora.desktop:/oauth/callback?code=1&state=s";
  // The video is named twice by a relative path and has to come back once, as its full path. The
  // callback with a fragment and the file link with a query appear in neither queue.
  Program second(home, {{"--headless", "b/walk.mp4", callback, "app.lumivora.desktop:/oauth/callback#frag",
                         "file:///tmp/x.jpg?q", "b/walk.mp4"},
                        {},
                        home.path(),
                        false});
  // The second program does not stay open: it ends with 0, and what it was given turns up in the
  // first one.
  EXPECT_EQ(second.wait(), 0);
  // The deep-link service announces its links before the files are queued.
  EXPECT_EQ(events.next("auth-deep-link"), "[\"" + callback + "\"]");
  EXPECT_EQ(events.next("app:open-files"), "{\"paths\":[\"" + video + "\"]}");
  // The event did not use up the queue: the same video is still there to be taken, and so is the
  // link below.
  EXPECT_EQ(first.invoke("app_take_pending_open_files").body, "[\"" + video + "\"]");
  EXPECT_EQ(first.invoke("auth_take_pending_deep_links").body, "[\"" + callback + "\"]");
}

}  // namespace
}  // namespace lumivora::testing::dispatch
