/*
 * Checks the JSON text that reply records become through json::write_json: key order, which absent
 * values are left out, which are written as null, and how numbers are spelled. Each test starts
 * from a default-made or briefly filled record, sets the members it is about and compares the text
 * whole or by its start, a middle part or its end. All but the section-model test work on raw
 * text, since parsing would hide key order and number spelling. The tests share only the
 * `contains` helper and no state, so they can run in any order.
 */
#include "catalog/housekeeping.h"
#include "catalog/photo_list.h"
#include "json/writer.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "photo_edit/edit_session.h"
#include "tour/tour_find.h"
#include "upload/share_preparation.h"
#include "video_sessions/video_sessions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The reply records of the commands, each kept by its subsystem, written as
// the command replies write them.
namespace lumivora::command_results_cases {
namespace {

using catalog::CacheStats;
using catalog::PhotoListPage;
using local_inpaint::PhotoQuickRemoveResult;
using photo_edit::PhotoEditSessionState;
using tour::TourFindResult;
using upload::PreparedShareAsset;
using video_sessions::VideoSession;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(CommandResults, EditSessionPreviewKeysOnlyWhenPresent) {
  PhotoEditSessionState state;
  state.id = "s1";
  state.original_preview_url = "http://lumivora-photo.localhost:1/edit-base/s1";
  state.source_width = 8192;
  const std::string without = json::write_json(state);
  EXPECT_TRUE(without.starts_with(R"({"id":"s1","photoId":"","sourceFingerprint":"","revision":0,"adjustments":{)"));
  // The search is case-sensitive, so the key originalPreviewUrl, which is present here, does not
  // match: its P is a capital.
  EXPECT_FALSE(contains(without, "previewUrl\""));
  EXPECT_FALSE(contains(without, "previewAsset"));
  // sourceWidth following originalPreviewUrl directly shows that the absent preview pair leaves
  // nothing between them, not even nulls.
  EXPECT_TRUE(contains(without,
                       R"("originalPreviewUrl":"http://lumivora-photo.localhost:1/edit-base/s1","sourceWidth":8192,)"));
  EXPECT_TRUE(without.ends_with(R"("maximumOutputWidth":0,"maximumOutputHeight":0})"));

  state.preview_url = "p";
  state.preview_asset = models::PhotoEditPreviewAsset{};
  const std::string with = json::write_json(state);
  const auto original = with.find("\"originalPreviewUrl\"");
  const auto url = with.find("\"previewUrl\":\"p\"");
  const auto asset = with.find("\"previewAsset\":{");
  const auto width = with.find("\"sourceWidth\"");
  // A missing key gives npos, the greatest size_t, which would pass as the right side of a
  // less-than check, so these two are required before the order is compared.
  ASSERT_NE(url, std::string::npos);
  ASSERT_NE(asset, std::string::npos);
  EXPECT_LT(original, url);
  EXPECT_LT(url, asset);
  EXPECT_LT(asset, width);
}

TEST(CommandResults, SectionModelsAreAnObjectBySectionId) {
  PhotoEditSessionState state;
  state.section_models["light"] = models::PhotoEditSectionModel{};
  state.section_models["color"] = models::PhotoEditSectionModel{};
  // Parsed rather than compared as text, so the test holds whichever section is written first.
  auto parsed = json::parse_json(json::write_json(state));
  ASSERT_TRUE(parsed) << parsed.error();
  const json::Value* models_value = parsed->find("sectionModels");
  ASSERT_TRUE(models_value && models_value->is_object());
  EXPECT_TRUE(models_value->find("light"));
  EXPECT_TRUE(models_value->find("color"));
}

TEST(CommandResults, PreparedShareRevisionOnlyWhenKnown) {
  // Filled by position: the nullopt is the revision, 10 the byte size, 2 and 1 the width and
  // height.
  PreparedShareAsset asset{"a1", "p1", std::nullopt, "x.jpg", 10, "image/jpeg", 2, 1, "ff"};
  EXPECT_EQ(json::write_json(asset),
            R"({"assetId":"a1","photoId":"p1","fileName":"x.jpg","fileSizeBytes":10,"contentType":"image/jpeg",)"
            R"("width":2,"height":1,"sha256":"ff"})");
  asset.revision = 3;
  EXPECT_TRUE(contains(json::write_json(asset), R"("photoId":"p1","revision":3,"fileName":"x.jpg")"));
}

TEST(CommandResults, VideoSessionAbsentPartsAreNull) {
  VideoSession session;
  session.id = "v1";
  session.file_name = "clip.mp4";
  session.projection = "flat";
  const std::string expected_tail = R"("projection":"flat","streams":[],"camera":null,"calibration":null,)"
                                    R"("decoding":null,"motion":null})";
  EXPECT_EQ(
      json::write_json(session),
      R"({"id":"v1","fileName":"clip.mp4","sizeBytes":0,"durationSeconds":0.0,"frameRate":null,)" + expected_tail);
  // JSON has no spelling for NaN or infinity, so both become null and read the same as a rate that
  // was never set.
  for (double rate : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    session.frame_rate = rate;
    EXPECT_TRUE(contains(json::write_json(session), R"("frameRate":null,)"));
  }
  session.frame_rate = 29.97;
  session.streams.push_back({"http://lumivora-video.localhost:1/v1/0", 3840, 1920, true, "hvc1"});
  const std::string text = json::write_json(session);
  EXPECT_TRUE(contains(text, R"("frameRate":29.97,)"));
  EXPECT_TRUE(contains(text, R"("streams":[{"url":"http://lumivora-video.localhost:1/v1/0","width":3840,)"
                             R"("height":1920,"hasAudio":true,"codec":"hvc1"}])"));
}

TEST(CommandResults, TourRowTimesKeepTheirLength) {
  TourFindResult result;
  result.tour_id = "t1";
  // Three times go in and three come out: the NaN becomes null instead of being dropped, so the 2
  // keeps its index and is written as 2.0.
  result.row_times = {0.5, std::nan(""), 2};
  result.path = {{1.235, 0, 0, 1.5}};
  const std::string text = json::write_json(result);
  EXPECT_TRUE(text.starts_with(R"({"tourId":"t1","durationSeconds":0.0,"frameRate":0.0,"rowTimes":[0.5,null,2.0],)"
                               R"("path":[{"t":1.235,"x":0.0,"y":0.0,"height":1.5}],"noWalk":false,"picked":{)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("scenes":[]})"));
}

TEST(CommandResults, PagesCachesAndQuickRemove) {
  EXPECT_EQ(json::write_json(PhotoListPage{}), R"({"items":[],"total":0})");
  // The total is independent of the items: a page without items can still report 12.
  EXPECT_EQ(json::write_json(PhotoListPage{{}, 12}), R"({"items":[],"total":12})");
  EXPECT_EQ(json::write_json(CacheStats{}), R"({"bytesUsed":0,"thumbnailCount":0,"limitBytes":0})");
  const std::string removal = json::write_json(PhotoQuickRemoveResult{});
  EXPECT_TRUE(removal.starts_with(R"({"operation":{"id":"","kind":"",)"));
  EXPECT_TRUE(contains(removal, R"(},"assets":[],"preview":{)"));
}

}  // namespace
}  // namespace lumivora::command_results_cases
