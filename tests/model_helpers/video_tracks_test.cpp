/*
 * Checks how tracks are chosen by handler type and size, how a lens finds its counterpart, and how
 * codec text and stream URLs are formed. The selection helpers are templates, so they run here on
 * a small local track type. The text helpers are fed raw bytes and plain strings.
 */
#include "model_helpers/text_utilities.h"
#include "model_helpers/video_tracks.h"

#include <gtest/gtest.h>

#include <array>

namespace lumivora::model_helpers::video_tracks_cases {
namespace {

using FourCC = std::array<std::uint8_t, 4>;
// The array type admits only four-character literals plus their terminator, which is dropped; a
// code of another length does not compile.
constexpr FourCC code(const char (&s)[5]) {
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
          static_cast<std::uint8_t>(s[3])};
}

struct Track {
  std::uint32_t track_id;
  FourCC handler_type;
  std::uint32_t width, height;
};

TEST(VideoTracks, SizedVideoTracksAndAllVideoTracks) {
  const Track tracks[] = {
      {1, code("vide"), 0, 0}, {2, code("soun"), 0, 0}, {3, code("vide"), 3840, 1920}, {4, code("meta"), 10, 10}};
  // Track 1 is video without a size and track 4 has a size but is not video, so only track 3 meets
  // both conditions.
  const auto sized = collect_video_tracks<Track>(tracks);
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0]->track_id, 3u);
  const auto all = collect_video_track_refs<Track>(tracks);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->track_id, 1u);
  EXPECT_EQ(all[1]->track_id, 3u);
}

TEST(VideoTracks, OtherLensTracks) {
  // Both lenses have the same type and size, so neither can serve to tell them apart.
  const Track lenses[] = {{1, code("vide"), 2880, 2880}, {2, code("vide"), 2880, 2880}};
  const auto for_first = collect_other_lens_tracks<Track>(lenses, lenses[0]);
  ASSERT_EQ(for_first.size(), 1u);
  EXPECT_EQ(for_first[0]->track_id, 2u);
  EXPECT_EQ(collect_other_lens_tracks<Track>(lenses, lenses[1])[0]->track_id, 1u);
}

TEST(VideoStreams, CodecTextFromSampleEntry) {
  struct Case {
    FourCC entry;
    const char* codec;
  };
  // Space and tab bytes at the ends are dropped. 0xFF cannot occur in UTF-8 and becomes U+FFFD,
  // the bytes EF BF BD. That literal is split because "bc" would otherwise be read as more hex
  // digits.
  const Case cases[] = {{code("hvc1"), "hvc1"},
                        {code("mp4v"), "mp4v"},
                        {code("ac3 "), "ac3"},
                        {{0x20, 'a', 'v', 0x09}, "av"},
                        {{'a', 0xFF, 'b', 'c'},
                         "a\xEF\xBF\xBD"
                         "bc"}};
  for (const Case& c : cases) EXPECT_EQ(codec_from_sample_entry(c.entry), c.codec);
}

TEST(VideoStreams, UrlsComeFromTheSchemeBase) {
  EXPECT_EQ(video_stream_url("http://lumivora-video.localhost:43117", "S", 0),
            "http://lumivora-video.localhost:43117/S/0");
  // A slash already ending the base is not doubled.
  EXPECT_EQ(video_stream_url("http://lumivora-video.localhost/", "S", 12), "http://lumivora-video.localhost/S/12");
}

}  // namespace
}  // namespace lumivora::model_helpers::video_tracks_cases
