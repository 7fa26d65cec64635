// Saving edits through the real program's bridge: an unchanged document only
// closes its session, a saved edit gets the next revision and then shows
// through its renditions in the photo scheme, a session that started from an
// older revision is refused, and a neutral document returns the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge.h"
#include "fixtures.h"

namespace lumivora::testing::edit_commit_bridge {
namespace {

using namespace std::chrono_literals;

// Drives the edit commands of a running program on one scanned panorama and checks what a save
// does to sessions, revisions and served pictures. scan_panorama makes the photo, photo_edit_begin
// gives a session id and a document, with_exposure changes that document, and commit packs both
// into the arguments of photo_edit_commit. look_at then fetches a picture by its address and
// reduces it to a mean green level and a size, so that brightness can be compared before and after
// an edit.
struct Library {
  std::string photo_id, original;
};

// A 2048 x 1024 panorama of mid greys in a freshly scanned folder.
Library scan_panorama(Bridge& bridge, const TempDir& home) {
  const std::string folder = home.path() + "/pictures";
  std::filesystem::create_directories(folder);
  photo_engine_test::Rgba image = photo_engine_test::solid(2048, 1024, 100, 100, 100);
  // Offset 0 of each four-byte pixel is red, so only red varies, from 80 to 119 in stripes 40
  // pixels wide. Green stays at 100, which gives look_at a level value to measure.
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) image.pixels[(std::size_t{y} * image.width + x) * 4] = 80 + x % 40;
  const std::string original = folder + "/pano.jpg";
  photo_engine_test::write_jpeg(original, image);
  return {scan_first_photo(bridge, folder), original};
}

// Mean green level of a JPEG the photo scheme served, and its size.
struct Seen {
  double green = 0;
  std::uint32_t width = 0, height = 0;
};
// Green sits at index 1 of each pixel, hence the start at 1 and the stride of 4; the sum is
// divided by the number of pixels. An image without pixels gives 0 instead of a division by zero.
Seen look_at(Bridge& bridge, const TempDir& home, const std::string& url) {
  const HttpAnswer answer = bridge.fetch(url);
  EXPECT_EQ(answer.status, 200) << url;
  const std::string path = home.file("seen.jpg", answer.body);
  const auto image = photo_engine_test::read_jpeg(path);
  double sum = 0;
  for (std::size_t i = 1; i < image.pixels.size(); i += 4) sum += image.pixels[i];
  return {image.pixels.empty() ? 0 : sum / (image.pixels.size() / 4), image.width, image.height};
}

// The interaction key is sent as null rather than left out.
json::Value commit(const std::string& session, const json::Value& document) {
  return object({{"sessionId", session}, {"document", document}, {"interaction", json::Value()}});
}

// The document is taken by value, so the caller's copy keeps its old exposure and the other
// adjustments pass through untouched.
json::Value with_exposure(json::Value document, double exposure) {
  document["tone"]["adjustments"]["exposure"] = exposure;
  return document;
}

TEST(EditCommitBridge, UnchangedDocumentsCloseAndOlderRevisionsAreRefused) {
  TempDir home;
  Bridge bridge(home);
  const Library library = scan_panorama(bridge, home);
  const json::Value id = object({{"photoId", library.photo_id}});

  const json::Value unchanged = bridge.ok("photo_edit_begin", id);
  const std::string session = field(unchanged, "id");
  // The capital form is still a well-formed UUID, so it passes the format check and fails at the
  // lookup: the message is the expired one, not the one about the UUID.
  std::string upper = session;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(bridge.refused("photo_edit_commit", commit(upper, *unchanged.find("document"))),
            "The edit session has expired")
      << "ids are matched as written";
  // This also shows that the refused commit above did not close the session.
  const json::Value record = bridge.ok("photo_edit_commit", commit(session, *unchanged.find("document")));
  EXPECT_EQ(field(record, "id"), library.photo_id);
  EXPECT_EQ(record.find("edit"), nullptr) << "nothing was saved";
  // The same commit again is refused because the unchanged document has closed the session.
  EXPECT_EQ(bridge.refused("photo_edit_commit", commit(session, *unchanged.find("document"))),
            "The edit session has expired");
  EXPECT_EQ(bridge.refused("photo_edit_commit", commit("not-a-session", *unchanged.find("document"))),
            "Edit session ID must be a UUID");

  // Both sessions begin before anything is saved, so they start from the same state. Saving the
  // first makes revision 1 and leaves the second one behind.
  const json::Value first = bridge.ok("photo_edit_begin", id);
  const json::Value second = bridge.ok("photo_edit_begin", id);
  const json::Value saved =
      bridge.ok("photo_edit_commit", commit(field(first, "id"), with_exposure(*first.find("document"), 1)));
  ASSERT_NE(saved.find("edit"), nullptr);
  EXPECT_EQ(saved.find("edit")->find("revision")->as_uint(), 1u);
  EXPECT_EQ(
      bridge.refused("photo_edit_commit", commit(field(second, "id"), with_exposure(*second.find("document"), -1))),
      "This edit was changed by another session. Reopen the editor.");
  // Cancelling succeeds only if the session still exists, so this is the proof that the refused
  // save did not end it.
  EXPECT_TRUE(bridge.ok("photo_edit_cancel", object({{"sessionId", field(second, "id")}})).is_null())
      << "a refused save leaves its session open";
}

TEST(EditCommitBridge, SavedEditShowsThroughItsRenditionsUntilItIsReset) {
  TempDir home;
  Bridge bridge(home);
  const Library library = scan_panorama(bridge, home);
  const json::Value id = object({{"photoId", library.photo_id}});
  const json::Value before = bridge.ok("photo_get", id);
  const Seen original_display = look_at(bridge, home, field(before, "displayUrl"));
  const Seen original_thumbnail = look_at(bridge, home, field(before, "thumbnailUrl"));

  const json::Value session = bridge.ok("photo_edit_begin", id);
  const json::Value saved =
      bridge.ok("photo_edit_commit", commit(field(session, "id"), with_exposure(*session.find("document"), 1.5)));
  // Right after the save, the address names revision 1 with a proxy; the full picture takes over
  // once the render below is reported.
  EXPECT_NE(field(saved, "displayUrl").find("-e1-proxy"), std::string::npos) << field(saved, "displayUrl");

  bool rendered = false;
  // Events for another photo or revision are skipped. When no event comes within 120 seconds the
  // loop ends with rendered still false, and the ASSERT after it stops the test.
  while (auto event = bridge.events().next("photo:edit-rendered", 120s)) {
    const json::Value e = parsed(*event);
    if (field(e, "photoId") == library.photo_id && e.find("revision")->as_uint() == 1) {
      EXPECT_EQ(e.find("width")->as_uint(), 2048u);
      rendered = true;
      break;
    }
  }
  ASSERT_TRUE(rendered);
  const json::Value after = bridge.ok("photo_get", id);
  EXPECT_NE(field(after, "displayUrl").find("-e1-full"), std::string::npos) << field(after, "displayUrl");
  const Seen display = look_at(bridge, home, field(after, "displayUrl"));
  const Seen thumbnail = look_at(bridge, home, field(after, "thumbnailUrl"));
  EXPECT_EQ(display.width, 2048u);
  EXPECT_EQ(display.height, 1024u);
  // The margin of 30 levels lies well above what JPEG rounding does to a flat grey, so a picture
  // served without the edit would fail here.
  EXPECT_GT(display.green, original_display.green + 30) << "the display shows the brighter edit";
  EXPECT_GT(thumbnail.green, original_thumbnail.green + 30) << "the thumbnail shows the brighter edit";
  EXPECT_LE(std::max(thumbnail.width, thumbnail.height), 512u);

  // A neutral document resets the photo: its own file is shown again.
  const json::Value again = bridge.ok("photo_edit_begin", id);
  // Exposure was the one value changed, so setting it back to 0 makes the whole document neutral.
  json::Value neutral = with_exposure(*again.find("document"), 0);
  const json::Value reset = bridge.ok("photo_edit_commit", commit(field(again, "id"), neutral));
  EXPECT_EQ(reset.find("edit"), nullptr);
  const Seen restored = look_at(bridge, home, field(reset, "displayUrl"));
  // Compares with the level measured before any edit, within one step.
  EXPECT_NEAR(restored.green, original_display.green, 1);
}

}  // namespace
}  // namespace lumivora::testing::edit_commit_bridge
