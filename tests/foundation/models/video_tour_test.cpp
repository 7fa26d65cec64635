/*
 * Pins the exact JSON text written for video and tour records, and the exact messages given when
 * command input is read into them. Writer cases compare whole strings, so key order, number form
 * and null handling are all part of the contract. Reader cases go through command_error, which
 * yields an empty string for accepted input, or through from_command when the value itself is
 * needed. The track test drives a search whose position the caller carries from one call to the
 * next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/tour_records.h"
#include "models/video_records.h"
#include "read_helpers.h"

namespace lumivora::models::video_tour_cases {
namespace {

using testing::command_error;
using testing::from_command;

TEST(VideoRecords, WriteEveryKeyWithNulls) {
  // Absent optionals are written as null and the empty vector as [], so each key is present
  // whatever the record holds.
  VideoCalibration c{"2_1000_1000", std::nullopt, {}, "dualFisheye", std::nullopt};
  EXPECT_EQ(json::write_json(c),
            R"({"offset":"2_1000_1000","window":null,"lensStreams":[],"layout":"dualFisheye","lenses":null})");
  // The offset of -3 has to come out with its sign, so the offsets cannot become unsigned like a
  // size.
  c.window = LensWindow{100, 100, 50, 50, -3, 4};
  // Only some members are set below. The zeros expected for fx, cy, width and maxAngle depend on
  // LensModel giving its members default values.
  LensModel lens;
  lens.model = "kannalaBrandt";
  lens.k = {};
  // JSON has no infinity, so the second value is written as null while 0.5 beside it is kept.
  lens.p = {0.5, std::numeric_limits<double>::infinity()};
  // Whole doubles keep a decimal in the text, 1 becoming 1.0, whereas the integer fields of the
  // window are written bare.
  lens.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  c.lenses = std::vector{lens};
  c.lens_streams = {0, 1};
  EXPECT_EQ(
      json::write_json(c),
      R"({"offset":"2_1000_1000","window":{"srcWidth":100,"srcHeight":100,"dstWidth":50,"dstHeight":50,)"
      R"("offsetX":-3,"offsetY":4},"lensStreams":[0,1],"layout":"dualFisheye","lenses":[{"model":"kannalaBrandt",)"
      R"("fx":0.0,"fy":0.0,"cx":0.0,"cy":0.0,"k":[],"p":[0.5,null],"width":0.0,"height":0.0,)"
      R"("rotation":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],"maxAngle":0.0}]})");
  EXPECT_EQ(json::write_json(VideoDecoding{std::nullopt, {}}), R"({"audioUrl":null,"tracks":[]})");
  EXPECT_EQ(json::write_json(VideoStream{"u", 1, 2, true, "avc1"}),
            R"({"url":"u","width":1,"height":2,"hasAudio":true,"codec":"avc1"})");
  EXPECT_EQ(json::write_json(VideoMotion{0.5, 200, 2, "AAAA"}),
            R"({"start":0.5,"rate":200.0,"count":2,"orientations":"AAAA"})");
}

TEST(VideoExportInputs, ReaderMessages) {
  // An empty message means the input is accepted. Width takes 4294967295, the largest u32; one
  // more is an invalid value, while 1920.5 is an invalid type. When several fields are absent only
  // the first is named: sessionId, although codec, width and height are missing too. Arrays are
  // read by position, so a short one is reported by its length and not by a field name.
  const testing::MessageCase cases[] = {
      {R"({"sessionId":"s","path":"p","codec":"avc1","width":1920})", "missing field `height`"},
      {R"({"path":"p"})", "missing field `sessionId`"},
      {R"(["s","p","avc1",1920])", "invalid length 4, expected struct VideoExportStart with 5 elements"},
      {R"({"sessionId":"s","path":"p","codec":"avc1","width":1920.5,"height":1})",
       "invalid type: floating point `1920.5`, expected u32"},
      {R"({"sessionId":"s","path":"p","codec":"avc1","width":4294967295,"height":1})", ""},
      {R"({"sessionId":"s","path":"p","codec":"avc1","width":4294967296,"height":1})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error<VideoExportStart>(c.text), c.message) << c.text;
  EXPECT_EQ(command_error<VideoExportFinish>(R"({"description":"d"})"), "missing field `id`");
  EXPECT_EQ(command_error<VideoExportFinish>(R"(["e"])"),
            "invalid length 1, expected struct VideoExportFinish with 2 elements");
}

// The search accepts this local type, so it is generic over the track type and can rely on no
// members beyond these three.
struct Track {
  std::string handler_type;
  std::uint32_t width;
  std::uint32_t height;
};

TEST(SquareVideoTrack, TwoPercentOfTheHeight) {
  // The tolerance is measured against the height: 1000 x 980 differs by 20, which is more than 2%
  // of 980 (19.6) though exactly 2% of the width. The sound track and the 0 x 0 track are passed
  // over as well, leaving indexes 3 and 4.
  const std::vector<Track> tracks = {
      {"vide", 1000, 980}, {"soun", 1000, 1000}, {"vide", 0, 0}, {"vide", 1000, 990}, {"vide", 990, 1000}};
  std::size_t position = 0;
  const Track* first = next_matching_video_track(tracks, position);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->height, 990u);
  // The match was at index 3; the position is left one past it so that the next call resumes there
  // without finding it again.
  EXPECT_EQ(position, 4u);
  const Track* second = next_matching_video_track(tracks, position);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->width, 990u);
  EXPECT_EQ(next_matching_video_track(tracks, position), nullptr);
  // A search that finds nothing leaves the position at the end, so repeating it stays finished.
  EXPECT_EQ(position, tracks.size());
}

TEST(TourRecords, WritersAndReaders) {
  TourProgress p{"t", "scan", 0.5, 1, 2, 3, std::nullopt};
  EXPECT_EQ(json::write_json(p),
            R"({"tourId":"t","phase":"scan","fraction":0.5,"seconds":1.0,"duration":2.0,"found":3,"glimpses":null})");
  // A list that is present but empty is written as [], which readers can tell from the null of an
  // absent one.
  p.glimpses = std::vector<std::string>{};
  EXPECT_TRUE(json::write_json(p).ends_with(R"("glimpses":[]})"));
  // The NaN for walked is written as null, the same treatment infinity gets in the lens record.
  TourPick pick{3, {{0, 5, 1.5, "start", 0, 0, 0, std::nan(""), 90}}, {}, 12.5};
  EXPECT_EQ(json::write_json(pick),
            R"({"density":3,"stops":[{"index":0,"row":5,"time":1.5,"reason":"start","x":0.0,"y":0.0,"height":0.0,)"
            R"("walked":null,"forwardYaw":90.0}],"links":[],"pathLength":12.5})");
  // Keys of the free-form record come out sorted at each level, a before z and a before b, while
  // array elements keep their order.
  auto record = json::parse_json(R"({"z":[1,{"b":null,"a":true}],"a":"x"})");
  SavedTourPublish saved{"t", *record, true};
  EXPECT_EQ(json::write_json(saved), R"({"tourId":"t","record":{"a":"x","z":[1,{"a":true,"b":null}]},"photos":true})");
  // Headers may be left out, but if given they must be a map: an empty array is refused, not taken
  // as empty headers.
  const testing::MessageCase uploads[] = {
      {R"({"uploadId":"u","tourId":"t","row":3,"url":"s"})", ""},
      {R"({"uploadId":"u","tourId":"t","row":3,"url":"s","headers":[]})", "invalid type: sequence, expected a map"},
      {R"({"uploadId":"u","tourId":"t","url":"s"})", "missing field `row`"},
      {R"(["u","t",3])", "invalid length 3, expected struct SceneUpload with 5 elements"},
  };
  for (const auto& c : uploads) EXPECT_EQ(command_error<SceneUpload>(c.text), c.message) << c.text;
  auto upload = from_command<SceneUpload>(
      R"({"uploadId":"u","tourId":"t","row":3,"url":"s","headers":{"content-type":"image/jpeg"}})");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->headers.size(), 1u);
  // The sign and the fraction fail differently: -1 is an integer out of range for u64, 1.5 is the
  // wrong type.
  const testing::MessageCase photos[] = {
      {R"({"row":2})", "missing field `name`"},
      {R"({"name":"a.jpg"})", "missing field `row`"},
      {R"({"row":-1,"name":"a.jpg"})", "invalid value: integer `-1`, expected u64"},
      {R"({"row":1.5,"name":"a.jpg"})", "invalid type: floating point `1.5`, expected u64"},
      {R"([1])", "invalid length 1, expected struct TourPhoto with 2 elements"},
  };
  for (const auto& c : photos) EXPECT_EQ(command_error<TourPhoto>(c.text), c.message) << c.text;
  // One bad element fails the whole list, and the message is that element's own, without its
  // index.
  EXPECT_EQ(command_error<std::vector<TourPhoto>>(R"([{"row":1,"name":"a"},{"row":2}])"), "missing field `name`");
}

}  // namespace
}  // namespace lumivora::models::video_tour_cases
