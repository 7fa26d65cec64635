// Video export as the page drives it: a camera recording opened as a
// session, a path chosen in the (scripted) save dialog, frames encoded by
// ffmpeg sent in batches, and the saved MP4 checked with ffprobe and ffmpeg.
#include <set>

#include "commands/saved_files.h"
#include "commands/video_export_commands.h"
#include "session_fixtures.h"
#include "test_support.h"
#include "platform/text_encoding.h"
#include "video/mp4_writer.h"
#include "video/sample_tables.h"
#include "video_sessions/video_export.h"

namespace video_export_cases {

using namespace lumivora;
using namespace video_sessions_test;
namespace vt = lumivora::video::testing;

namespace {

struct Frame {
  video::Bytes bytes;
  std::int64_t time = 0, duration = 0;
  bool key = false;
};

// Encoded frames and the encoder's configuration record, as the page's
// encoder hands them over (length-prefixed samples, avcC/hvcC payload).
struct Encoded {
  std::vector<Frame> frames;
  std::string description;  // Base64
  fs::path clip;
};

// Lets ffmpeg write a whole MP4, then cuts it back into single samples with the project's own
// container reader. The clip's path is kept so that a test can later compare decoded pictures with
// this source.
Encoded encode(const fs::path& clip, const std::string& codec_options) {
  // The 128x64 size has to agree with the one start_input declares. Ten frames come out, which the
  // batch arithmetic in the tests builds on.
  ffmpeg(clip, "-f lavfi -i testsrc=size=128x64:rate=10:duration=1 -pix_fmt yuv420p " + codec_options + " -f mp4");
  const video::Bytes bytes = vt::read_file(clip);
  const video::VideoContainer container = vt::inspect_file(clip);
  const video::ContainerTrack track = video::video_tracks(container).at(0);
  auto table = video::read_track_sample_table(container, track, bytes.size());
  auto config = video::read_codec_config(container, track);
  EXPECT_TRUE(table && config);
  Encoded out{{}, platform::base64_standard(config->description), clip};
  for (std::size_t i = 0; i < table->sizes.size(); ++i) {
    // The sample tables are parallel arrays: entry i of offsets, sizes, times, durations and keys
    // describes the same frame. Offsets count from the start of the file, so they index the bytes
    // directly.
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(table->offsets[i]);
    out.frames.push_back(
        {video::Bytes(at, at + table->sizes[i]), table->times[i], table->durations[i], table->keys[i] == 1});
  }
  return out;
}

// One batch: the frame list text and the body.
std::pair<std::string, std::vector<std::uint8_t>> batch(const std::vector<Frame>& frames, std::size_t from,
                                                        std::size_t to) {
  // Each frame becomes [size,time,duration,key] in the list, and its bytes follow one another in
  // the body without separators, so the sizes alone tell where a frame ends. Frames of 5 and 7
  // bytes give two entries and a 12-byte body. Equal from and to give "[]" with an empty body.
  std::string list = "[";
  std::vector<std::uint8_t> body;
  for (std::size_t i = from; i < to; ++i) {
    const Frame& f = frames[i];
    if (i > from) list += ",";
    list += "[" + std::to_string(f.bytes.size()) + "," + std::to_string(f.time) + "," + std::to_string(f.duration) +
            "," + (f.key ? "1" : "0") + "]";
    body.insert(body.end(), f.bytes.begin(), f.bytes.end());
  }
  return {list + "]", body};
}

// Drives the export commands as the page would: choose a path, start, append batches, then finish
// or cancel. The dialog answers come from a text file that grows by one line per choice.
class ExportTest : public SessionTest {
 protected:
  // The braces matter: with parentheses the statement would declare a local stream named answers
  // instead of creating the file.
  ExportTest() { std::ofstream{answers}; }

  // The save dialog answers `path`; the answer of video_export_choose.
  commands::AnswerText choose(const std::string& path, const std::string& suggested = "Trip 360.insv") {
    // Append mode keeps the earlier lines, so each further dialog finds its own answer after those
    // already used. The dialogs object is made before these lines exist and so has to read the
    // file when it is asked.
    std::ofstream(answers, std::ios::app) << path << "\n";
    return commands::video_export_choose(*dialogs, state, suggested);
  }
  models::VideoExportStart start_input(const std::string& session, const fs::path& path,
                                       const std::string& codec = "avc1") {
    return {session, path.string(), codec, 128, 64};
  }
  // Starts an export to a freshly chosen path; answers the export id.
  std::string start(const std::string& session, const fs::path& path, const std::string& codec = "avc1") {
    // Starting requires a path from the save dialog, so the choice is made first. Tests that check
    // a refused start call the command directly to control this step.
    EXPECT_TRUE(choose(path.string()));
    auto id = commands::video_export_start(host(), state, start_input(session, path, codec));
    EXPECT_TRUE(id) << id.error();
    // The command answers the id as a JSON string; dropping the first and last character removes
    // the quotes. A failed start gives an empty id.
    return id ? id->substr(1, id->size() - 2) : "";
  }
  // Without a position the body continues after the bytes sent so far; with one, it names where in
  // the export's frame data the body begins.
  Outcome<void> append(const std::string& id, const std::string& list, std::vector<std::uint8_t> body = {},
                       std::optional<std::uint64_t> at = std::nullopt) {
    return commands::video_export_append(host(), state, id, list, std::move(body), at);
  }
  commands::AnswerText finish(const std::string& id, const std::string& description) {
    return commands::video_export_finish(host(), state, {id, description});
  }
  // Counts the exports the state still holds. Finish and cancel take theirs out, so this shows
  // whether an id has really ended.
  std::size_t running() {
    return *state->video_exports.with([](auto& map) { return map.size(); });
  }
  // A set makes the comparison independent of the order in which the directory is listed. Names
  // starting with a dot are included, which is how a leftover partial file shows up.
  std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  // The trailer on the two-track file makes it a camera recording, which starting an export
  // requires; a flat clip is refused.
  std::string recording_session() {
    two_track_file(folder() / "twin.insv", insta360_metadata());
    return open(folder() / "twin.insv").id;
  }

  // Members are built in the order they are declared, so the path must stand before the dialogs
  // that take it.
  fs::path answers = dir.file("dialog-answers");
  std::unique_ptr<shell::Dialogs> dialogs = shell::make_scripted_dialogs(answers.string());
  // The folder is made while the member is initialised and starts empty, so a test can compare its
  // full contents with the names it expects.
  fs::path out = [this] {
    fs::create_directories(dir.file("out"));
    return dir.file("out");
  }();
};

// Works for any answer type with a truth value and an error, with or without a result. The early
// return keeps error() from being read on an answer that succeeded, but the calling test
// continues.
template <class Answer>
void expect_error(const Answer& answer, const std::string& error, const std::string& what = "") {
  ASSERT_FALSE(answer) << what << ": answered";
  EXPECT_EQ(answer.error(), error) << what;
}

// Runs the full path twice: a two-track recording with sound exported as H.264, and a pair of lens
// files without sound exported as HEVC. Both encodings use B frames, so the frames are stored in
// another order than they are shown.
TEST_F(ExportTest, ARecordingExportsToAPlayableSphericalFileWithItsSound) {
  struct Case {
    std::string name, codec, codec_options, probe_codec;
    // Also decides which kind of recording the case opens: one file with both lenses, or two
    // files.
    bool sound;
  } cases[] = {
      {"twin", "avc1", "-c:v libx264 -bf 2 -g 4", "h264", true},
      {"pair", "hvc1", "-c:v libx265 -tag:v hvc1 -x265-params log-level=none:bframes=2", "hevc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string session;
    if (c.sound) {
      session = recording_session();
    } else {
      // Just the first file of the pair carries the metadata trailer; the second is a bare picture
      // track. Their names differ in 00 against 10.
      lens_file(folder() / "VID_3_00_001.insv", false, insta360_metadata());
      lens_file(folder() / "VID_3_10_001.insv", false, std::nullopt);
      session = open(folder() / "VID_3_00_001.insv").id;
    }
    const Encoded encoded = encode(dir.file(c.name + "-frames.mp4"), c.codec_options);
    const fs::path place = out / c.name;
    fs::create_directories(place);
    const fs::path destination = place / (c.name + " 360.mp4");
    // The dialog may name an existing file. It must not stop the export, and the saved video has
    // to take its place.
    std::ofstream(destination) << "an older file of that name";

    auto chosen = choose(destination.string());
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, "\"" + destination.string() + "\"");
    // The path was already chosen above, so this calls the command itself; the start helper would
    // open a second dialog.
    auto started = commands::video_export_start(host(), state, start_input(session, destination, c.codec));
    ASSERT_TRUE(started) << started.error();
    const std::string id = started->substr(1, started->size() - 2);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // The frames gather in a hidden file beside the destination. For "twin 360.mp4" and an id
    // beginning 0a1b2c3d it is ".twin 360.mp4.0a1b2c3d.partial", so two exports to one name don't
    // normally collide.
    const std::string partial = "." + destination.filename().string() + "." + id.substr(0, 8) + ".partial";
    EXPECT_TRUE(fs::exists(place / partial));

    const std::size_t half = encoded.frames.size() / 2;
    // Ten frames go out as 0 to 5, 5 to 5 and 5 to 10. The middle batch is empty and must be
    // accepted without disturbing its neighbours.
    for (auto [from, to] : {std::pair{std::size_t{0}, half}, {half, half}, {half, encoded.frames.size()}}) {
      auto [list, body] = batch(encoded.frames, from, to);
      auto appended = append(id, list, body);
      ASSERT_TRUE(appended) << appended.error();
    }
    auto saved = finish(id, encoded.description);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "\"" + destination.string() + "\"");
    EXPECT_EQ(names_in(place), (std::set<std::string>{destination.filename().string()})) << "no partial file is left";
    EXPECT_TRUE(commands::is_saved_file(destination.string()));
    EXPECT_EQ(running(), 0u);
    // A successful finish uses the id up, so repeating it reports an ended export instead of
    // saving again.
    expect_error(finish(id, encoded.description), video_sessions::kExportEnded, "a second finish");

    // The file name contains a space, so the shell needs the quotes.
    const std::string path = "'" + destination.string() + "'";
    // The compact writer is told to drop section names and keys, which leaves bare values joined
    // by bars. ffprobe prints fields in its own order, so the codec name comes before the type
    // although it is requested after it.
    const std::string streams = vt::run(
        "ffprobe -v error -show_entries stream=codec_type,codec_name,width,height:"
        "side_data=projection -of compact=p=0:nk=1 " +
        path);
    EXPECT_NE(streams.find(c.probe_codec + "|video|128|64"), std::string::npos) << streams;
    EXPECT_NE(streams.find("equirectangular"), std::string::npos) << streams;
    // Compares both ways: sound must be there when the recording had it and absent when it had
    // none.
    EXPECT_EQ(streams.find("audio") != std::string::npos, c.sound) << streams;
    // The sixth comma-separated column of framemd5 is the picture's hash. Taking that column alone
    // leaves out the timestamps, so the two files may differ in time scale and still match frame
    // by frame.
    const std::string frame_hashes = "-map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6";
    EXPECT_EQ(vt::run("ffmpeg -v error -xerror -i " + path + " " + frame_hashes),
              vt::run("ffmpeg -v error -i '" + encoded.clip.string() + "' " + frame_hashes))
        << "every frame decodes to the picture it was encoded from";
    // Decodes the whole sound track and throws the result away; -xerror makes a decoding error
    // stop ffmpeg.
    if (c.sound) vt::run("ffmpeg -v error -xerror -i " + path + " -map 0:a -f null -");
  }
}

TEST_F(ExportTest, StartRefusesInOrderAndLeavesNothingBehind) {
  const std::string session = recording_session();
  flat_clip(folder() / "flat.mp4", 64, 32);
  const std::string flat = open(folder() / "flat.mp4").id;
  // One of these paths goes through the dialog and the other doesn't, which is the whole
  // difference behind the first refusal.
  const fs::path chosen = out / "chosen.mp4", typed = out / "typed.mp4";
  ASSERT_TRUE(choose(chosen.string()));

  // Apart from the first and last case the chosen path is used throughout, so the refusal comes
  // from the other fields. The sizes 16385 and 8193 lie one above the limits, and 0 lies below the
  // range.
  struct Case {
    models::VideoExportStart input;
    std::string error;
  } cases[] = {
      {{session, typed.string(), "avc1", 128, 64}, video_sessions::kChooseExportPathFirst},
      {{session, chosen.string(), "hev1", 128, 64}, video_sessions::kExportCodecs},
      {{session, chosen.string(), "avc1", 16385, 64}, video_sessions::kExportSizeOutOfRange},
      {{session, chosen.string(), "avc1", 128, 8193}, video_sessions::kExportSizeOutOfRange},
      {{session, chosen.string(), "avc1", 0, 64}, video_sessions::kExportSizeOutOfRange},
      {{flat, chosen.string(), "avc1", 128, 64}, video_sessions::kExportNeedsRecording},
      {{"not-open", chosen.string(), "avc1", 128, 64}, video_sessions::kExportNeedsRecording},
      {{session, (out / "missing" / "x.mp4").string(), "avc1", 128, 64},
       "The video can’t be saved there: No such file or directory"},
  };
  // This path has to be chosen too, or the case would stop at the missing choice and not reach the
  // attempt to create a file in a folder that doesn't exist.
  ASSERT_TRUE(choose((out / "missing" / "x.mp4").string()));
  for (const auto& c : cases) {
    expect_error(commands::video_export_start(host(), state, c.input), c.error, c.input.path + " " + c.input.codec);
  }
  EXPECT_TRUE(names_in(out).empty());
  EXPECT_EQ(running(), 0u);

  // The largest picture is accepted; a second export may run, a third waits.
  auto first = commands::video_export_start(host(), state, {session, chosen.string(), "avc1", 16384, 8192});
  ASSERT_TRUE(first) << first.error();
  const std::string second = start(session, out / "second.mp4", "hvc1");
  // The path is still among the latest choices here, so the refusal comes from the two exports
  // already running.
  expect_error(commands::video_export_start(host(), state, start_input(session, chosen)),
               video_sessions::kWaitForOtherExport);
  EXPECT_EQ(running(), 2u);

  // A path stays usable while it is among the 16 latest choices.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(choose((out / ("other-" + std::to_string(i) + ".mp4")).string()));
  // Frees one of the two places; otherwise the next start could be refused for the number of
  // running exports instead of the forgotten path.
  ASSERT_TRUE(commands::video_export_cancel(host(), state, second));
  expect_error(commands::video_export_start(host(), state, start_input(session, chosen)),
               video_sessions::kChooseExportPathFirst, "pushed out of the list");

  // While an update prepares, new exports wait but a running one continues.
  state->update_preparing = true;
  const std::string preparing(app_state::kUpdatePreparing);
  expect_error(choose(chosen.string()), preparing);
  // This is the newest choice and a place is free, so the update flag is the one thing left to
  // refuse it.
  expect_error(commands::video_export_start(host(), state, start_input(session, out / "other-15.mp4")), preparing);
  const std::string id = first->substr(1, first->size() - 2);
  EXPECT_TRUE(append(id, "[]"));
  EXPECT_TRUE(commands::video_export_cancel(host(), state, id));
  EXPECT_TRUE(names_in(out).empty()) << "cancel deletes the partial files";
}

// A line of the answers file stands for what the user picked, either a plain path or a file URL.
TEST_F(ExportTest, TheDialogAnswersAPathOrNothing) {
  ASSERT_EQ(choose("").value_or("?"), "null") << "cancelled";
  // An empty error marks a case that should succeed. The URL's %20 must come back as a space, a
  // URL naming a server is refused as not local, and the lone FF byte can't occur in valid UTF-8.
  struct Case {
    std::string answer, result, error;
  } cases[] = {
      {"file:///tmp/My%20Trip.mp4", "\"/tmp/My Trip.mp4\"", ""},
      {"relative.mp4", "", video_sessions::kExportPathNotLocal},
      {"file://server/share/x.mp4", "", video_sessions::kExportPathNotLocal},
      {"/tmp/\xff.mp4", "", video_sessions::kExportPathNotUnicode},
  };
  for (const auto& c : cases) {
    auto answer = choose(c.answer);
    if (c.error.empty()) {
      // If the choice fails unexpectedly, its error message takes the place of the result and so
      // appears in the mismatch.
      EXPECT_EQ(answer.value_or(answer.error().message()), c.result);
    } else {
      expect_error(answer, c.error, c.answer);
    }
  }
}

// A dialog that keeps what it was asked and answers one path.
struct KeptRequestDialogs final : shell::Dialogs {
  std::optional<std::vector<std::string>> pick(const shell::DialogRequest& request) override {
    // Keeping the request lets the test look at the title, filters and proposed name, which the
    // scripted dialogs don't show.
    asked.push_back(request);
    return std::vector<std::string>{"/tmp/picked.mp4"};
  }
  std::vector<shell::DialogRequest> asked;
};

TEST_F(ExportTest, TheSaveDialogProposesACleanedMp4Name) {
  // In the first name the colon becomes a dash, the question mark before the extension disappears
  // and .insv turns into .mp4. A name with nothing usable left, or an empty one, falls back to the
  // fixed name.
  struct Case {
    std::string suggested, proposed;
  } cases[] = {
      {"Trip: day 1?.insv", "Trip- day 1.mp4"}, {"???.insv", "lumivora-360-video.mp4"}, {"", "lumivora-360-video.mp4"}};
  for (const auto& c : cases) {
    // A new object for each case, so exactly one request is expected in it.
    KeptRequestDialogs kept;
    EXPECT_EQ(commands::AnswerText(commands::video_export_choose(kept, state, c.suggested)).value_or(""),
              "\"/tmp/picked.mp4\"");
    ASSERT_EQ(kept.asked.size(), 1u);
    const shell::DialogRequest& request = kept.asked.front();
    EXPECT_EQ(request.kind, shell::DialogRequest::Kind::SaveFile);
    EXPECT_EQ(request.title, "Export 360° video");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "MP4 video");
    EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"mp4"});
    EXPECT_EQ(request.default_name, c.proposed) << c.suggested;
  }
}

TEST_F(ExportTest, AppendChecksTheListAgainstTheBytesBeforeWriting) {
  const std::string id = start(recording_session(), out / "frames.mp4");
  const fs::path partial = out / (".frames.mp4." + id.substr(0, 8) + ".partial");
  // Measured after the start instead of assumed to be zero, because the partial file may already
  // hold a header.
  const auto size_before = fs::file_size(partial);
  // The first group fails as text or number format: a missing bracket or field, a fraction, an
  // exponent, a leading zero, trailing text, or values just past their range, such as 2^32 for a
  // size and 2^63 for a time. The second group reads correctly but doesn't fit the body. There the
  // sizes 0 and 2 do add up to 2, so it is the empty frame that is refused, as is a negative
  // duration.
  struct Case {
    std::string list;
    std::size_t body;
    std::string error;
  } cases[] = {
      {"", 0, video_sessions::kFrameListInvalid},
      {"[[1,0,0,1]", 1, video_sessions::kFrameListInvalid},
      {"[[1,0,0]]", 1, video_sessions::kFrameListInvalid},
      {"[[1,0,0,256]]", 1, video_sessions::kFrameListInvalid},
      {"[[1.0,0,0,1]]", 1, video_sessions::kFrameListInvalid},
      {"[[1,0,0,1e0]]", 1, video_sessions::kFrameListInvalid},
      {"[[01,0,0,1]]", 1, video_sessions::kFrameListInvalid},
      {"[[4294967296,0,0,1]]", 1, video_sessions::kFrameListInvalid},
      {"[[1,9223372036854775808,0,1]]", 1, video_sessions::kFrameListInvalid},
      {"[[1,0,0,1]] x", 1, video_sessions::kFrameListInvalid},
      {"{}", 0, video_sessions::kFrameListInvalid},
      {"[[0,0,0,1],[2,0,0,1]]", 2, video_sessions::kFramesMismatch},
      {"[[2,0,0,1]]", 3, video_sessions::kFramesMismatch},
      {"[[1,0,-1,1]]", 1, video_sessions::kFramesMismatch},
      {"[]", 1, video_sessions::kFramesMismatch},
  };
  // The content of the body is irrelevant here; its length is what the list is checked against.
  for (const auto& c : cases) expect_error(append(id, c.list, std::vector<std::uint8_t>(c.body, 7)), c.error, c.list);
  // The id has the right form and the list is valid, so the refusal can come from nothing but the
  // id being unknown.
  expect_error(append("0123456789abcdef0123456789abcdef", "[]"), video_sessions::kExportEnded);
  EXPECT_EQ(fs::file_size(partial), size_before) << "nothing was written";

  // Accepted as sent: a negative time, a key flag of 2, white space.
  EXPECT_TRUE(append(id, " [ [ 2 , -5 , 0 , 2 ] ,[1,-9223372036854775808,9223372036854775807,0]]\n", {1, 2, 3}));
  EXPECT_EQ(fs::file_size(partial), size_before + 3);

  // Too much at once is refused before the list is read.
  std::vector<std::uint8_t> huge(video_sessions::kMaxAppendBytes + 1);
  // The list "[" is itself invalid, so the error tells which check ran first: one byte over the
  // limit reports the size, and exactly at the limit the list is read and reported.
  auto too_much = video_sessions::append_video_export_frames(*state, id, "[", huge);
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error(), video_sessions::kTooMuchAtOnce);
  auto at_limit = video_sessions::append_video_export_frames(*state, id, "[",
                                                             std::span(huge).first(video_sessions::kMaxAppendBytes));
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error(), video_sessions::kFrameListInvalid);
}

// The page sends a few batches at once, each naming where its bytes start: whatever order they
// come in, the file is the one the same batches sent in turn make; a missing or doubled batch
// fails the finish and leaves nothing behind.
TEST_F(ExportTest, BatchesNamingWhereTheyStartMayComeInAnyOrder) {
  const std::string session = recording_session();
  const Encoded encoded = encode(dir.file("frames.mp4"), "-c:v libx264 -g 4");
  const std::size_t n = encoded.frames.size();
  // Cuts ten frames into the ranges 0 to 3, 3 to 6 and 6 to 10.
  const std::size_t cuts[] = {0, n / 3, 2 * n / 3, n};
  std::uint64_t starts[4] = {};
  for (std::size_t b = 1; b < 4; ++b) {
    // A running sum: each start is the previous one plus the bytes of the batch between them.
    // Batches of 900, 400 and 500 bytes would start at 0, 900 and 1300; the fourth value is the
    // total and names no batch.
    starts[b] = starts[b - 1];
    for (std::size_t i = cuts[b - 1]; i < cuts[b]; ++i) starts[b] += encoded.frames[i].bytes.size();
  }
  // Sends the batches in `order`, naming their places or not; answers the finish.
  auto exported = [&](const fs::path& path, std::vector<std::size_t> order, bool placed) {
    const std::string id = start(session, path);
    for (std::size_t b : order) {
      auto [list, body] = batch(encoded.frames, cuts[b], cuts[b + 1]);
      // The unplaced run has to send its batches in order, since nothing else tells where their
      // bytes belong.
      auto appended = append(id, list, body, placed ? std::optional(starts[b]) : std::nullopt);
      EXPECT_TRUE(appended) << appended.error();
    }
    return finish(id, encoded.description);
  };
  // This run sets the reference: the placed ones must produce the same bytes although their ids
  // and file name differ.
  ASSERT_TRUE(exported(out / "in turn.mp4", {0, 1, 2}, false));
  const video::Bytes in_turn = vt::read_file(out / "in turn.mp4");
  // The three runs save to one name, each replacing the last. The order 0, 1, 2 is among them to
  // show that naming places changes nothing when the batches do arrive in turn.
  for (const auto& order : {std::vector<std::size_t>{2, 0, 1}, {0, 1, 2}, {1, 2, 0}}) {
    auto saved = exported(out / "placed.mp4", order, true);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(vt::read_file(out / "placed.mp4") == in_turn) << "batches " << order[0] << order[1] << order[2];
  }
  const std::set<std::string> before = names_in(out);
  // The orders leave out the middle batch, leave out the first, and send the middle one twice.
  for (const auto& order : {std::vector<std::size_t>{0, 2}, {1, 2}, {0, 1, 1, 2}})
    expect_error(exported(out / "gap.mp4", order, true), video_sessions::kFramesMissing);
  // The earlier saves are still in the folder, so it is compared with its contents before the loop
  // instead of with an empty one.
  EXPECT_EQ(names_in(out), before) << "no partial file and no saved one";
}

TEST_F(ExportTest, AnExportHoldsAtMostTwoMillionFrames) {
  const std::string id = start(recording_session(), out / "long.mp4");
  // Builds a list of n one-byte key frames, so the body needs as many bytes as the list has
  // frames.
  auto frames = [](std::size_t n) {
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i) list += i ? ",[1,0,0,1]" : "[1,0,0,1]";
    return list + "]";
  };
  // The body length is written out and must equal the frame limit less one; if the limit changes,
  // this number has to change with it, or the batch is refused as a mismatch.
  ASSERT_TRUE(append(id, frames(video_sessions::kMaxExportFrames - 1), std::vector<std::uint8_t>(1999999)));
  const fs::path partial = out / (".long.mp4." + id.substr(0, 8) + ".partial");
  const auto size = fs::file_size(partial);
  // Two more frames would make 2,000,001. The batch is refused as a whole: no bytes are written,
  // and its first frame isn't counted either, as the single frame accepted below shows.
  expect_error(append(id, frames(2), {1, 2}), video::kExportTooLong);
  EXPECT_EQ(fs::file_size(partial), size);
  EXPECT_TRUE(append(id, frames(1), {1})) << "the two-millionth frame fits";
}

// Separates two kinds of failure: a bad configuration can be corrected and sent again, while a
// finish without frames ends the export and removes its file.
TEST_F(ExportTest, FinishChecksTheConfigurationThenEndsTheExport) {
  const std::string session = recording_session();
  const Encoded encoded = encode(dir.file("frames.mp4"), "-c:v libx264");
  const std::string id = start(session, out / "config.mp4");
  const std::string partial = ".config.mp4." + id.substr(0, 8) + ".partial";
  // In turn: nothing at all, characters outside the Base64 alphabet, missing padding, leftover
  // bits that aren't zero, and one byte more than the limit. "QR==" decodes to the same byte as
  // "QQ==" but sets bits that the padding says are unused.
  for (const std::string& bad : {std::string(), std::string("!!!!"), std::string("QQ"), std::string("QR=="),
                                 platform::base64_standard(video::Bytes(65537, 1))})
    expect_error(finish(id, bad), video_sessions::kConfigurationInvalid, bad.substr(0, 8));
  EXPECT_EQ(running(), 1u) << "a refused configuration leaves the export open";
  EXPECT_EQ(names_in(out), std::set<std::string>{partial});
  // Exactly 65536 bytes pass the configuration check, so the finish gets as far as noticing that
  // no frame was sent.
  expect_error(finish(id, platform::base64_standard(video::Bytes(65536, 1))), video_sessions::kNoFramesExported);
  EXPECT_EQ(running(), 0u);
  EXPECT_TRUE(names_in(out).empty());
  expect_error(append(id, "[]"), video_sessions::kExportEnded);

  // A cancel drops the partial file and ends the id; unknown ids are no error.
  const std::string cancelled = start(session, out / "cancelled.mp4");
  // Three real frames are written first, so the cancel has a partial file with content to delete.
  auto [list, body] = batch(encoded.frames, 0, 3);
  ASSERT_TRUE(append(cancelled, list, body));
  EXPECT_TRUE(commands::video_export_cancel(host(), state, cancelled));
  EXPECT_TRUE(names_in(out).empty());
  expect_error(append(cancelled, list, body), video_sessions::kExportEnded);
  expect_error(finish(cancelled, encoded.description), video_sessions::kExportEnded);
  // Cancelling again succeeds just as it does for an id that was not issued, so a caller may
  // repeat it without tracking the state.
  EXPECT_TRUE(commands::video_export_cancel(host(), state, cancelled));
  EXPECT_TRUE(commands::video_export_cancel(host(), state, "never-issued"));
  EXPECT_FALSE(fs::exists(out / "cancelled.mp4"));
}

TEST_F(ExportTest, AnExportThePageStoppedFeedingIsCancelledWhenIdleTooLong) {
  const std::string id = start(recording_session(), out / "left.mp4");
  const fs::path partial = out / (".left.mp4." + id.substr(0, 8) + ".partial");
  ASSERT_TRUE(fs::exists(partial));
  // The function takes how long an export may go unfed and answers how many it cancelled. An hour
  // spares the one started a moment ago.
  EXPECT_EQ(*video_sessions::cancel_idle_video_exports(*state, std::chrono::hours(1)), 0u);  // fed just now
  EXPECT_EQ(running(), 1u);
  // With a limit of zero any export counts as idle, so the test needn't wait for time to pass.
  EXPECT_EQ(*video_sessions::cancel_idle_video_exports(*state, std::chrono::seconds(0)), 1u);
  EXPECT_EQ(running(), 0u);
  EXPECT_FALSE(fs::exists(partial));
}

// A page that went away before it learnt its export's id can't cancel it: a later start does.
TEST_F(ExportTest, ExportsLeftUnfedGiveTheirPlacesToANewOne) {
  const std::string session = recording_session();
  // The returned ids are dropped, as by a page that didn't learn them. These two exports take both
  // places.
  start(session, out / "left-1.mp4");
  start(session, out / "left-2.mp4");
  ASSERT_TRUE(choose((out / "new.mp4").string()));
  // The command uses its own idle limit, which exports this recent haven't reached, so neither is
  // given up.
  expect_error(commands::video_export_start(host(), state, start_input(session, out / "new.mp4")),
               video_sessions::kWaitForOtherExport, "both were fed just now");
  // Calls the function behind the command to pass a zero limit. Both old exports are then
  // cancelled and their files removed before the new one takes a place, leaving one running. The
  // refused start above didn't cost the chosen path.
  auto id = video_sessions::start_video_export(*state, start_input(session, out / "new.mp4"), std::chrono::seconds(0));
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(running(), 1u);
  // This id comes straight from the function without JSON quotes, so its first eight characters
  // are used as they are.
  EXPECT_EQ(names_in(out), std::set<std::string>{".new.mp4." + id->substr(0, 8) + ".partial"});
}

}  // namespace

}  // namespace video_export_cases
