/*
 * Checks how stream descriptions become numbered URLs with codec text, how lens tracks become
 * decoding records, and how brush strokes held in request records pass validation. The decoding
 * test runs on local lens types and three callables, so it needs no media file. Flags in each lens
 * decide whether the two readers return fixed data or nothing, and the encoder turns the table
 * into zero bytes.
 */
#include "model_helpers/video_streams.h"

#include <gtest/gtest.h>

#include "model_helpers/brush_checks.h"
#include "models/edit_requests.h"

namespace lumivora::model_helpers::video_streams_cases {
namespace {

TEST(SessionStreams, NumberedUrlsUnderTheSchemeBase) {
  const StreamDescription descriptions[] = {{3840, 1920, true, {'h', 'v', 'c', '1'}},
                                            {1920, 960, false, {'a', 'v', 'c', ' '}}};
  const auto streams = collect_session_streams(descriptions, "http://lumivora-video.localhost:40123", "S");
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], (models::VideoStream{"http://lumivora-video.localhost:40123/S/0", 3840, 1920, true, "hvc1"}));
  EXPECT_EQ(streams[1].url, "http://lumivora-video.localhost:40123/S/1");
  // The padding space of the four-byte code is dropped.
  EXPECT_EQ(streams[1].codec, "avc");
  // The optional last argument numbers the first stream, so index 1 becomes 5 + 1 = 6.
  EXPECT_EQ(collect_session_streams(descriptions, "http://h", "S", 5)[1].url, "http://h/S/6");
}

struct Summary {
  std::uint32_t width, height;
};
struct LensStream {
  std::string url;
  std::uint64_t size;
  std::string file;
};
struct LensTrack {
  Summary summary;
  LensStream stream;
  bool has_config;
  bool has_table;
};

auto read_codec = [](const LensTrack& t) -> std::optional<CodecConfiguration> {
  if (!t.has_config) return std::nullopt;
  return CodecConfiguration{"hvc1.1.6.L150.90", {1, 2, 3}};
};
auto read_table = [](const LensTrack& t) -> std::optional<std::vector<int>> {
  if (!t.has_table) return std::nullopt;
  return std::vector<int>{1, 2};
};
// Two table entries give 50 bytes. Base64 turns 48 of them into 64 characters and the last two
// into three more plus one "=", hence the 67 letters expected below.
auto encode = [](const std::vector<int>& table) { return std::vector<std::uint8_t>(table.size() * 25, 0); };

TEST(DecodingTracks, OneRecordPerLensOrNone) {
  const LensTrack lenses[] = {{{2880, 2880}, {"http://v/S/lens/0", 100, "a.insv"}, true, true},
                              {{2880, 2880}, {"http://v/S/lens/1", 200, "b.insv"}, true, true}};
  const auto tracks = collect_decoding_tracks<LensTrack>(lenses, read_codec, read_table, encode);
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 2u);
  const models::VideoDecodingTrack& first = (*tracks)[0].track;
  EXPECT_EQ(first.codec, "hvc1.1.6.L150.90");
  // Base64 of the bytes 1, 2, 3.
  EXPECT_EQ(first.description, "AQID");
  EXPECT_EQ(first.sample_count, 2u);
  EXPECT_EQ(first.samples, std::string(67, 'A') + "=");  // 50 zero bytes
  EXPECT_EQ(first.data_url, "http://v/S/lens/0");
  EXPECT_EQ((*tracks)[1].track.data_size, 200u);
  EXPECT_EQ((*tracks)[1].stream.file, "b.insv");

  LensTrack no_config[] = {lenses[0], lenses[1]};
  // One unreadable lens discards the whole result, whether it comes last, as here, or first, as
  // below.
  no_config[1].has_config = false;
  EXPECT_FALSE(collect_decoding_tracks<LensTrack>(no_config, read_codec, read_table, encode));
  LensTrack no_table[] = {lenses[0], lenses[1]};
  no_table[0].has_table = false;
  EXPECT_FALSE(collect_decoding_tracks<LensTrack>(no_table, read_codec, read_table, encode));
}

TEST(BrushChecksOnRequestRecords, ModelStrokesValidate) {
  models::SphericalBrushStroke stroke{"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "brush", {{190, 10, 2, 0.5}}};
  const auto validated = validate_brush_strokes<models::SphericalBrushStroke>(std::span(&stroke, 1));
  ASSERT_TRUE(validated);
  // 190 wraps to 190 - 360 = -170, and 10 comes back with its sign reversed.
  EXPECT_EQ((*validated)[0].discs[0], (BrushDisc{-170, -10, 1}));
}

}  // namespace
}  // namespace lumivora::model_helpers::video_streams_cases
