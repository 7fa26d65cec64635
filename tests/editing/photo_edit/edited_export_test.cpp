// One edited panorama exported to a chosen file: names and formats, what the
// file carries, the guard against overwriting the original, cancel and the
// revision check, over a real catalog and real panoramas.
#include "edit_fixture.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "photo_edit/edited_export.h"
#include "photo_edit/lock_order.h"
#include "photo_engine/exif.h"

namespace edit_test::edited_export_cases {
namespace {

using namespace photo_engine_test;

// Pins the pure naming rules without a catalog or session. The parser folds both JPEG spellings
// into one value, and that value also decides the extension of the proposed name.
TEST(ExportRules, FormatsAndProposedNames) {
  using photo_edit::edited_export_file_name;
  using photo_edit::parse_edit_export_format;
  EXPECT_EQ(parse_edit_export_format("jpg").value(), "jpeg");
  EXPECT_EQ(parse_edit_export_format("jpeg").value(), "jpeg");
  EXPECT_EQ(parse_edit_export_format("png").value(), "png");
  // Matching is exact: upper or mixed case, an unsupported type and an empty string all get the
  // same refusal.
  for (const char* bad : {"JPG", "Jpeg", "PNG", "tiff", ""})
    EXPECT_EQ(parse_edit_export_format(bad).error(), "Edited photos can be exported as JPEG or PNG") << bad;

  // The last extension is dropped before cleaning, so "a/b:c.d.jpg" keeps its ".d". Slashes,
  // colons, backslashes and tabs become dashes, and spaces, dots and dashes at either end are
  // trimmed. When nothing is left, as for "...", the name falls back to "panorama-edited".
  const std::pair<std::string, std::string> names[] = {
      {"Hall: 2/3.tiff", "Hall- 2-3.png"},    {"a/b:c.d.jpg", "a-b-c.d.png"},  {"...", "panorama-edited.png"},
      {"tab\there\\x.jpg", "tab-here-x.png"}, {" -.Hall.-  .jpg", "Hall.png"},
  };
  for (const auto& [suggested, expected] : names) EXPECT_EQ(edited_export_file_name(suggested, "png"), expected);
  // Without its extension this is just dots, which trim to nothing, hence the fallback. The format
  // "jpeg" is written as ".jpg".
  EXPECT_EQ(edited_export_file_name("...jpg", "jpeg"), "panorama-edited.jpg");
  // The stem is cut to 120 characters before the extension is added, so the limit never eats into
  // ".jpg".
  EXPECT_EQ(edited_export_file_name(std::string(200, 'a') + ".jpg", "jpeg"), std::string(120, 'a') + ".jpg");
  // Characters, not bytes: 130 two-byte letters keep 120 letters.
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "\u00e4";
  // 120 letters of two bytes are 240 bytes, plus four for ".jpg". A cut by bytes could split a
  // letter and leave invalid UTF-8.
  EXPECT_EQ(edited_export_file_name(umlauts, "jpeg").size(), 240u + 4);

  EXPECT_EQ(photo_edit::folder_display_name("/home/me/Exports"), "Exports");
  // The root has no last path component to show, so a fixed label stands in.
  EXPECT_EQ(photo_edit::folder_display_name("/"), "Selected folder");
  // Index 10 follows a ten-character YYYY-MM-DD date, so 'T' there and the closing 'Z' check the
  // shape of a UTC timestamp without depending on the clock.
  const auto stamp = photo_edit::format_export_timestamp();
  EXPECT_EQ(stamp.back(), 'Z');
  EXPECT_EQ(stamp[10], 'T');
}

// Shared start for the session exports: an edit at a known revision and a session opened on it.
// Tests either call export_to for the whole path or plan and write separately when something must
// happen in between.
class EditedExportTest : public EditTest {
 protected:
  // A panorama carrying Exif, photo-sphere XMP and a colour profile, with a
  // committed edit and an open session.
  void SetUp() override {
    // Tag 271 is the camera maker in Exif; the JPEG test looks for it again in the exported file.
    const auto tiff = tiff_block(false, {ascii_tag(271, "Maker"), ascii_tag(272, "Sphere One")});
    std::vector<JpegSegment> segments = {exif_segment(tiff),
                                         xmp_segment(library_road_test::gpano_attributes(1024, 512))};
    for (const auto& s : icc_segments(wide_gamut_profile())) segments.push_back(s);
    // The file is written here instead of through add_panorama, which has no way to pass metadata
    // segments.
    write_jpeg(folder() / "hall.jpg", panorama(1024, 512), segments);
    auto id =
        library::import_photo(catalog(), root_id, "hall.jpg", (folder() / "hall.jpg").string(), platform::new_uuid());
    ASSERT_TRUE(id) << id.error();
    photo = *id;
    models::PhotoEditAdjustments brighter;
    brighter.exposure = 0.5;
    // The save must come before open(): the session then stands on the saved revision. A save
    // after opening would make the exports fail as edited by another session.
    save_edit(photo, brighter);
    session = open(photo);
    fs::create_directories(exports());
  }

  fs::path exports() const { return dir.file("exports"); }
  fs::path original() const { return folder() / "hall.jpg"; }

  // The document repeats the exposure of the saved edit, so the session and the catalog describe
  // the same picture.
  models::PhotoEditExportInput input(std::string format) {
    models::PhotoEditExportInput in;
    in.session_id = session.id;
    in.document.tone.adjustments.exposure = 0.5;
    in.format = std::move(format);
    in.suggested_file_name = "hall-edited.jpg";
    return in;
  }

  // Plans and writes in one go, passing on a planning error unchanged. The value of a successful
  // result tells whether the export was cancelled: false means the file was published.
  Outcome<bool> export_to(const fs::path& destination, std::string format = "jpeg") {
    auto plan = photo_edit::plan_edited_export(*state, input(std::move(format)));
    if (!plan) return std::unexpected(plan.error());
    return photo_edit::write_planned_export(host(), state, session.id, *plan, destination.string());
  }

  // Previews and Auto report under the same event name, so the phase picks out the export's own
  // events. They stay in the order the recorder holds them.
  std::vector<json::Value> export_events() {
    std::vector<json::Value> found;
    for (const auto& e : events_named("photo:edit-progress")) {
      auto v = json::parse_json(e.payload).value();
      if (v.find("phase")->as_string() == "exporting") found.push_back(v);
    }
    return found;
  }

  std::string photo;
  photo_edit::PhotoEditSessionState session;
};

TEST_F(EditedExportTest, JpegCarriesMetadataAndProfileAndReplacesAnEarlierFileWhole) {
  const auto destination = exports() / "hall-edited.jpg";
  { std::ofstream(destination) << "an older export"; }
  auto plan = photo_edit::plan_edited_export(*state, input("jpg"));
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->proposed_name, "hall-edited.jpg");
  auto cancelled = photo_edit::write_planned_export(host(), state, session.id, *plan, destination.string());
  ASSERT_TRUE(cancelled) << cancelled.error();
  // False is the good answer here: the export ran to its end and was not cancelled.
  EXPECT_FALSE(*cancelled);

  const Rgba written = read_jpeg(destination);
  EXPECT_EQ(written.width, 1024u);
  EXPECT_EQ(written.height, 512u);
  const Rgba source = read_jpeg(original());
  // Byte 1 of the pixel at row 256, column 512 is its green value, near 120 in the source ramp (30
  // + 180 * 256 / 512). It is far from both black and white, so a raised exposure has room to
  // show.
  EXPECT_GT(written.pixels[(256 * 1024 + 512) * 4 + 1], source.pixels[(256 * 1024 + 512) * 4 + 1]);  // exposure
  std::string xmp;
  std::vector<std::uint8_t> exif;
  bool has_icc = false;
  for (const auto& s : read_jpeg_segments(destination)) {
    // 29 bytes hold the 28-character XMP prefix and its terminating zero; the minimum keeps
    // shorter segments from being read past their end.
    const std::string head(s.payload.begin(), s.payload.begin() + std::min<std::size_t>(s.payload.size(), 29));
    if (head.starts_with("http://ns.adobe.com/xap/1.0/")) xmp.assign(s.payload.begin(), s.payload.end());
    // Exif and XMP share marker 0xE1, so the prefix tells them apart. The six bytes skipped are
    // "Exif" and two zeros; the parser wants the TIFF block behind them.
    if (s.marker == 0xE1 && head.starts_with("Exif")) exif.assign(s.payload.begin() + 6, s.payload.end());
    has_icc |= s.marker == 0xE2 && head.starts_with("ICC_PROFILE");
  }
  EXPECT_TRUE(has_icc);
  EXPECT_NE(xmp.find("FullPanoWidthPixels=\"1024\""), std::string::npos) << xmp;
  auto parsed = photo_engine::parse_exif(exif);
  ASSERT_TRUE(parsed);
  bool has_make = false;
  for (const auto& e : parsed->primary) has_make |= e.tag == 271;
  EXPECT_TRUE(has_make);
  // A leftover temporary would show up here, since the export writes to a hidden name before it
  // replaces the destination.
  EXPECT_TRUE(hidden_files(exports()).empty());
  EXPECT_EQ(read_jpeg(original()).pixels, source.pixels);

  const auto events = export_events();
  // Exactly three events also means that no failure or cancel was reported beside the three
  // stages.
  ASSERT_EQ(events.size(), 3u);
  const std::pair<const char*, double> stages[] = {{"started", 0.1}, {"rendered", 0.9}, {"published", 1.0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].find("stage")->as_string(), stages[i].first);
    EXPECT_EQ(events[i].find("progress")->as_double(), stages[i].second);
    EXPECT_EQ(events[i].find("photoId")->as_string(), photo);
    EXPECT_EQ(events[i].find("sessionId")->as_string(), session.id);
  }
}

// The source holds Exif and XMP, so their absence shows that the PNG export leaves them out. XMP
// would have to sit in a text chunk, which is why has_text is checked.
TEST_F(EditedExportTest, PngCarriesOnlyTheProfile) {
  const auto destination = exports() / "hall-edited.png";
  auto cancelled = export_to(destination, "png");
  ASSERT_TRUE(cancelled) << cancelled.error();
  const Rgba written = read_png(destination);
  EXPECT_EQ(written.width, 1024u);
  const auto chunks = read_png_chunks(destination);
  EXPECT_FALSE(chunks.icc.empty());
  EXPECT_FALSE(chunks.has_exif);
  EXPECT_FALSE(chunks.has_text);
}

// A user compares two exports of one edit by their digest.
TEST_F(EditedExportTest, TwoExportsOfOneEditAreTheSameBytes) {
  // A file that cannot be opened reads as an empty string, so two missing exports would compare
  // equal; the check for non-empty bytes below rules that out.
  auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const std::string format : {"jpeg", "png"}) {
    const auto first = exports() / ("first." + format);
    // The two names differ on purpose: neither the destination nor the time or a random id of the
    // run may find its way into the bytes.
    const auto second = exports() / ("second." + format);
    ASSERT_TRUE(export_to(first, format));
    ASSERT_TRUE(export_to(second, format));
    EXPECT_FALSE(bytes(first).empty());
    // Compared inside EXPECT_TRUE so that a mismatch prints the format and not two whole pictures.
    EXPECT_TRUE(bytes(first) == bytes(second)) << format;
  }
}

TEST_F(EditedExportTest, TheOriginalIsNeverTheDestinationHoweverItIsReached) {
  // A hard link has a path of its own but is the same file, so comparing path strings would miss
  // it. The guard has to compare the identity of the files.
  fs::create_hard_link(original(), exports() / "hard.jpg");
  fs::create_symlink(original(), exports() / "soft.jpg");
  fs::create_symlink(exports() / "loop.jpg", exports() / "loop.jpg");  // exists, cannot be identified
  const auto bytes = read_all(original());
  const std::string original_refusal = "Export cannot overwrite the original photo";
  // The first four reach the original directly, by hard link, by symbolic link and through "..".
  // The last two fail while being looked up: a link to itself, and a name of 304 bytes where
  // common Linux file systems allow 255.
  const std::pair<fs::path, std::string> destinations[] = {
      {original(), original_refusal},
      {exports() / "hard.jpg", original_refusal},
      {exports() / "soft.jpg", original_refusal},
      {folder() / ".." / "pictures" / "hall.jpg", original_refusal},
      // What cannot be identified is refused too, saying why.
      {exports() / "loop.jpg", "The chosen file can't be checked: Too many levels of symbolic links"},
      {exports() / (std::string(300, 'n') + ".jpg"), "That file name is too long. Choose a shorter name."},
  };
  for (const auto& [destination, message] : destinations) {
    auto refused = export_to(destination);
    ASSERT_FALSE(refused) << destination;
    EXPECT_EQ(refused.error(), message) << destination;
  }
  EXPECT_EQ(read_all(original()), bytes);
  // The link itself must survive too; replacing it with a regular file would spare the original
  // but still destroy what the user had there.
  EXPECT_TRUE(fs::is_symlink(exports() / "soft.jpg"));
  // Refusal comes before the "started" event, so a host sees no progress for an export that never
  // began.
  EXPECT_TRUE(export_events().empty());
  EXPECT_TRUE(export_to(exports() / "beside.jpg").has_value());
}

TEST_F(EditedExportTest, CancelWhileRunningWritesNothingAndIsReportedOnce) {
  const auto destination = exports() / "hall-edited.jpg";
  { std::ofstream(destination) << "keep me"; }
  // Holding the export lock of this edit stops the export before it renders.
  auto lock = photo_edit::work_lock(*state, photo + ":" + std::to_string(session.revision)).value();
  // The lock is keyed by photo and revision, so the key must be built from the session's own
  // revision to block this export.
  std::unique_lock hold(*lock);
  std::optional<Outcome<bool>> outcome;
  std::thread running([&] { outcome = export_to(destination); });
  // The first event proves that the export is registered and under way; cancelling earlier could
  // find nothing to cancel.
  ASSERT_TRUE(eventually([&] { return export_events().size() == 1; }));
  // This call runs on the thread that holds the lock, so it has to be refused before reaching it.
  // Waiting there would hang the test.
  EXPECT_EQ(export_to(exports() / "other.jpg").error(), "An edited export is already running for this photo");
  ASSERT_TRUE(photo_edit::cancel_session_export(host(), *state, session.id));
  ASSERT_TRUE(photo_edit::cancel_session_export(host(), *state, session.id));  // a second cancel is quiet
  // Released only after both cancels, so the export is certain to find itself cancelled when it
  // goes on.
  hold.unlock();
  running.join();
  // An explicit cancel is a successful outcome holding true, not an error. The result is read
  // after join(), once the other thread has finished writing it.
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().message() : "");
  EXPECT_TRUE(**outcome);
  EXPECT_EQ(read_all(destination), "keep me");
  EXPECT_TRUE(hidden_files(exports()).empty());
  std::size_t cancelled = 0;
  for (const auto& e : export_events()) cancelled += e.find("cancelled") != nullptr;
  EXPECT_EQ(cancelled, 1u);
  EXPECT_FALSE(fs::exists(exports() / "other.jpg"));
  // The session may export again.
  EXPECT_TRUE(export_to(destination).has_value());
}

// A session closed while its export waits (not a cancel of the export): the
// render's end finds it gone and answers a cancel, of kind Cancelled.
TEST_F(EditedExportTest, ASessionClosedDuringTheExportAnswersACancel) {
  const auto destination = exports() / "closed.jpg";
  auto lock = photo_edit::work_lock(*state, photo + ":" + std::to_string(session.revision)).value();
  std::unique_lock hold(*lock);
  std::optional<Outcome<bool>> outcome;
  std::thread running([&] { outcome = export_to(destination); });
  ASSERT_TRUE(eventually([&] { return export_events().size() == 1; }));
  // Closing takes the session away while the export waits at its lock. Unlike a cancel of the
  // export, this comes back as an error, which callers recognise by its kind.
  photo_edit::close_edit_session(*state, session.id);
  hold.unlock();
  running.join();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "The photo export was cancelled");
  EXPECT_TRUE(outcome->error().is(FailureKind::Cancelled));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(hidden_files(exports()).empty());
}

TEST_F(EditedExportTest, RefusedWhenTheEditWasSavedElsewhereOrTheSessionIsGone) {
  // The plan is made while the session's revision is still current, so the refusal below has to
  // come from the check at writing time.
  auto plan = photo_edit::plan_edited_export(*state, input("jpeg"));
  ASSERT_TRUE(plan);
  models::PhotoEditAdjustments other;
  other.contrast = 10;
  // save_edit commits against the catalog's current revision, so it succeeds and leaves the
  // session one revision behind.
  save_edit(photo, other);
  const auto destination = exports() / "late.jpg";
  auto refused = photo_edit::write_planned_export(host(), state, session.id, *plan, destination.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This edit was changed by another session. Reopen the editor.");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(hidden_files(exports()).empty());
  // A failure is announced as an event with an error text and without a stage, so a host cannot
  // take it for progress.
  const auto failed = export_events().back();
  EXPECT_EQ(failed.find("error")->as_string(), refused.error());
  EXPECT_EQ(failed.find("stage"), nullptr);

  ASSERT_TRUE(photo_edit::cancel_edit_session(*state, session.id));
  EXPECT_EQ(photo_edit::plan_edited_export(*state, input("jpeg")).error(), "The edit session has expired");
  EXPECT_EQ(photo_edit::cancel_session_export(host(), *state, session.id).error(), "The edit session has expired");
  auto bad = input("jpeg");
  // The form of the id is checked before the session is looked up; a malformed id gets its own
  // message instead of "expired".
  bad.session_id = "x";
  EXPECT_EQ(photo_edit::plan_edited_export(*state, bad).error(), "Edit session ID must be a UUID");
}

// Drives the control directly, without a render, through the three endings of one export:
// published, cancelled first, and failed while replacing. Each part uses a fresh control, because
// a control stays published or cancelled once it has settled.
TEST(EditExportControl, CancelAndPublishExcludeEachOther) {
  TempDir dir;
  const auto destination = dir.file("out.jpg").string();
  const auto temporary = dir.file(".out.jpg.x.exporting").string();
  { std::ofstream(temporary) << "new"; }
  app_state::EditExportControl published;
  auto outcome = photo_edit::publish_export_file(published, temporary, destination);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(read_all(destination), "new");
  // Once the file is in place a cancel is an error, so a user is never told that a visible export
  // was stopped.
  EXPECT_EQ(photo_edit::cancel_edited_export(published).error(), "The edited export has already been published");

  { std::ofstream(temporary) << "newer"; }
  app_state::EditExportControl cancelled;
  EXPECT_TRUE(photo_edit::cancel_edited_export(cancelled).value());
  EXPECT_FALSE(photo_edit::cancel_edited_export(cancelled).value());  // not newly cancelled
  // True means cancelled: the temporary is dropped and the destination still holds "new" from the
  // first part.
  EXPECT_TRUE(photo_edit::publish_export_file(cancelled, temporary, destination).value());
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(read_all(destination), "new");

  // A replace that fails keeps the earlier file and drops the temporary.
  { std::ofstream(temporary) << "newest"; }
  // A file cannot be renamed over a directory, which makes the replacing step fail even when the
  // tests run with full rights.
  fs::create_directory(dir.file("folder.jpg"));
  { std::ofstream(dir.file("folder.jpg") / "inside") << "x"; }
  app_state::EditExportControl failing;
  auto failed = photo_edit::publish_export_file(failing, temporary, dir.file("folder.jpg").string());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Could not finish the edited export: ")) << failed.error();
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace edit_test::edited_export_cases
