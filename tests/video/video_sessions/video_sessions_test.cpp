// Opening videos as sessions: how the picture is laid out, which streams the
// page gets, the refusals, and the four-session limit with its registrations.
#include <cmath>

#include "session_fixtures.h"
#include "video_sessions/recording_inspection.h"
#include "test_support.h"

namespace video_sessions_cases {

using namespace lumivora;
using namespace video_sessions_test;
namespace vt = lumivora::video::testing;

namespace {

// A movie header only: enough for the inspection, which reads no samples.
void synthetic_video(const fs::path& path, std::uint16_t w, std::uint16_t h, const video::Bytes& entry_extra,
                     const video::Bytes& movie_extra) {
  // The track lists a single one-byte sample at file offset 0, and no mdat box is written. The
  // file therefore suits cases decided from the headers and cannot be played or decoded.
  vt::SyntheticTrack track{.width = w, .height = h, .offsets = {0}, .sizes = {1}, .entry_extra = entry_extra};
  vt::write_file(path, vt::cat({vt::ftyp_box(), vt::synthetic_moov({track}, movie_extra)}));
}

// A DJI 360 recording's headers: two square lens tracks and a "djmd" track
// whose one sample names the camera and its two Kannala-Brandt lenses.
void dji_recording(const fs::path& path) {
  // Both lenses are written with the same numbers, so the test can check the values that come back
  // but cannot tell from them which lens was listed first.
  auto lens = [] {
    vt::Proto l;
    l.f32(1, 500).f32(2, 500).f32(3, 511.5f).f32(4, 511.5f).f32(7, 0.25f).f32(8, 0.5f);
    l.f32(10, 1024).f32(11, 1024).f32(12, 0).f32(13, 90).f32(14, 0);
    return l;
  };
  vt::Proto device;
  // The test expects the camera as "DJI Osmo 360", so the maker's name is put in front while the
  // recording is read and does not belong in this string.
  device.str(1, "").str(10, "Osmo 360");
  vt::Proto about;
  about.message(1, device).message(10, vt::Proto().varint(1, 400)).message(13, vt::Proto().varint(1, 1000));
  about.message(14, vt::Proto().varint(2, 50'000));
  vt::Proto calibration;
  calibration.message(6, vt::Proto().message(1, lens()).message(2, lens()));
  const video::Bytes sample = vt::Proto().message(1, about).message(2, calibration).b;

  const video::Bytes ftyp = vt::ftyp_box();
  // The payload is two stretches of 32 zero bytes, one sample for each lens track, followed by the
  // metadata sample.
  const video::Bytes mdat = vt::box("mdat", vt::cat({video::Bytes(64, 0), sample}));
  // Sample offsets count from the start of the file, and the 8 is the mdat box's own header (size
  // and type). With an ftyp box of 24 bytes, say, the lens samples would start at 32 and 64 and
  // the metadata at 96.
  const std::uint64_t video_at = ftyp.size() + 8, meta_at = video_at + 64;
  vt::SyntheticTrack v1{.track_id = 1, .width = 1024, .height = 1024, .offsets = {video_at}, .sizes = {32}};
  vt::SyntheticTrack v2{.track_id = 2, .width = 1024, .height = 1024, .offsets = {video_at + 32}, .sizes = {32}};
  vt::SyntheticTrack meta{
      .track_id = 3, .handler = "meta", .codec = "djmd", .offsets = {meta_at}, .sizes = {std::uint32_t(sample.size())}};
  // The boxes must stay in this order. With mdat ahead of moov, the offsets depend on the ftyp
  // size alone; moving moov forward would shift every sample by its length.
  vt::write_file(path, vt::cat({ftyp, mdat, vt::synthetic_moov({v1, v2, meta})}));
}

}  // namespace

TEST_F(SessionTest, PlainVideosAreEquirectangularByProportionOrMark) {
  flat_clip(folder() / "flat.mp4", 160, 90);
  flat_clip(folder() / "equi.mp4", 128, 64, true);
  // 384 / 194 is about 1.979, which is 1.03 % below 2, so this size falls just outside the
  // tolerance. A height of 193 would give 1.990 and fall inside it.
  flat_clip(folder() / "near.mp4", 384, 194);
  // Same size as near.mp4, so the projection mark in the movie header is the one thing that can
  // turn this case equirectangular.
  synthetic_video(folder() / "marked.mp4", 384, 194, {},
                  vt::box("udta", vt::text("<GPano:ProjectionType>equirectangular</GPano:ProjectionType>")));
  struct Case {
    std::string name, projection;
    std::uint32_t w, h;
    bool audio;
  } cases[] = {
      {"flat.mp4", "flat", 160, 90, false},
      {"equi.mp4", "equirectangular", 128, 64, true},
      {"near.mp4", "flat", 384, 194, false},  // more than 1 % off two-by-one
      {"marked.mp4", "equirectangular", 384, 194, false},
  };
  for (const auto& c : cases) {
    auto session = open(folder() / c.name);
    EXPECT_EQ(session.projection, c.projection) << c.name;
    EXPECT_EQ(session.file_name, c.name);
    EXPECT_EQ(session.size_bytes, fs::file_size(folder() / c.name));
    ASSERT_EQ(session.streams.size(), 1u);
    EXPECT_EQ(session.streams[0], (models::VideoStream{url(session.id, 0), c.w, c.h, c.audio, "avc1"})) << c.name;
    // A plain video has none of the parts that belong to camera recordings; a single one being set
    // fails the check.
    EXPECT_FALSE(session.calibration || session.decoding || session.motion || session.camera) << c.name;
    // The grant is filed under the session id and holds the path of the opened file. A missing id
    // makes at() throw, which also fails the test.
    EXPECT_EQ(grants().at(session.id), folder() / c.name);
  }
  auto clip = open(folder() / "flat.mp4");
  ASSERT_TRUE(clip.frame_rate);
  EXPECT_NEAR(*clip.frame_rate, 10, 0.01);
  EXPECT_NEAR(clip.duration_seconds, 1, 0.05);
}

TEST(TrackFrameRate, IsAbsentWithoutSamplesTimeOrAPlausibleRate) {
  // The rate is samples * timescale / duration: 300 samples over 10'000 / 1000 = 10 seconds give
  // 30. A zero in any of the three gives no rate. 30'000 samples would mean 3000 a second and are
  // refused, while 9'990 give 999 and pass, so the upper bound lies between those two.
  struct Case {
    std::uint32_t samples, timescale;
    std::uint64_t duration;
    std::optional<double> rate;
  } cases[] = {
      {300, 1000, 10'000, 30.0},      {0, 1000, 10'000, std::nullopt},      {300, 1000, 0, std::nullopt},
      {300, 0, 10'000, std::nullopt}, {30'000, 1000, 10'000, std::nullopt}, {9'990, 1000, 10'000, 999.0},
  };
  for (const auto& c : cases) {
    video::ContainerTrack track;
    track.sample_count = c.samples;
    track.media_timescale = c.timescale;
    track.media_duration = c.duration;
    EXPECT_EQ(video_sessions::track_frame_rate(track), c.rate) << c.samples << "/" << c.duration;
  }
}

TEST_F(SessionTest, RefusalsNameTheProblemAndLeaveNothingRegistered) {
  // A directory with a video's name gets past the extension check, and must then be refused just
  // like a missing file.
  fs::create_directories(folder() / "folder.mp4");
  std::ofstream(folder() / "notes.txt") << "text";
  std::ofstream(folder() / "garbage.mp4") << std::string(4096, 'x');
  ffmpeg(folder() / "voice.mp4", "-f lavfi -i sine=duration=1 -c:a aac -f mp4");
  // At 128 by 64 this would count as equirectangular by its proportion, so it is the st3d box in
  // the sample entry that gets it refused.
  synthetic_video(folder() / "stereo.mp4", 128, 64, vt::full_box("st3d", 0, 0, video::Bytes{1}), {});
  // The two lens files carry different recording numbers, 1 and 2, so neither can serve as the
  // other's partner and both are refused for a missing lens.
  lens_file(folder() / "VID_1_00_001.insv", true, insta360_metadata());
  lens_file(folder() / "VID_2_10_001.insv", false, insta360_metadata());
  synthetic_video(folder() / "tall.insv", 64, 200, {}, {});
  // The trailer goes at the end of the file, so it has to be appended after the video has been
  // written.
  append_insta360_trailer(folder() / "tall.insv", insta360_metadata());

  const std::string second_lens = "This recording keeps its second lens in another file, ";
  struct Case {
    std::string path, error;
  } cases[] = {
      {"clip.mp4", video_sessions::kChooseVideo},
      {(folder() / "notes.txt").string(), video_sessions::kChooseVideo},
      {(folder() / "missing.mp4").string(), "The selected photo is unavailable"},
      {(folder() / "folder.mp4").string(), "The selected photo is unavailable"},
      {(folder() / "garbage.mp4").string(), video::kNoMovieHeader},
      {(folder() / "voice.mp4").string(), "This file has no video to show"},
      {(folder() / "stereo.mp4").string(), "This 360° video uses a layout Lumivora can't show yet (3D or cube map)"},
      {(folder() / "VID_1_00_001.insv").string(),
       second_lens + "VID_1_10_001.insv. Keep both files in the same folder, then open either one."},
      {(folder() / "VID_2_10_001.insv").string(),
       second_lens + "its …_10_… file. Keep both files in the same folder, then open either one."},
      {(folder() / "tall.insv").string(),
       "This camera recording's lenses are laid out in a way Lumivora can't show yet. Export it as a 360° video "
       "from the camera's app."},
  };
  for (const auto& c : cases) {
    // Called directly instead of through the fixture's open(), which hands back a session and so
    // has no place for an error.
    auto session = video_sessions::open_video_session(*state, c.path, kBase);
    ASSERT_FALSE(session) << c.path;
    EXPECT_EQ(session.error(), c.error);
  }
  // Checked once after all the cases, so a registration left behind by any refusal would show up
  // here.
  EXPECT_TRUE(grants().empty());
  EXPECT_TRUE(open_ids().empty());
}

TEST_F(SessionTest, TwoLensTracksBecomeTwoStreamsDecodedFromOneFile) {
  // Without a lens order, or with 0, the lenses keep the order of the tracks; an order of 1 swaps
  // them to {1, 0}. The streams themselves stay in track order, as the URL checks below show.
  struct Case {
    std::optional<std::uint64_t> lens_order;
    std::vector<std::uint64_t> lens_streams;
  } cases[] = {{std::nullopt, {0, 1}}, {1, {1, 0}}, {0, {0, 1}}};
  for (const auto& c : cases) {
    const fs::path path = folder() / "twin.insv";
    // Each round writes the same path again with new metadata. The earlier sessions stay open, and
    // three rounds stay below the limit of four.
    two_track_file(path, insta360_metadata(c.lens_order));
    auto session = open(path);
    EXPECT_EQ(session.projection, "dualFisheye");
    EXPECT_EQ(session.camera, "Orbit One");
    ASSERT_TRUE(session.calibration);
    EXPECT_EQ(session.calibration->offset, kTwoLensCalibration);
    EXPECT_EQ(session.calibration->layout, "tracks");
    EXPECT_EQ(session.calibration->lens_streams, c.lens_streams);
    // This camera's calibration travels as the offset text checked above. Separate lens models are
    // filled in for DJI recordings, as the test further down shows.
    EXPECT_FALSE(session.calibration->lenses);
    ASSERT_EQ(session.streams.size(), 2u);
    EXPECT_EQ(session.streams[0].url, url(session.id, 0));
    EXPECT_EQ(session.streams[1].url, url(session.id, 1));
    EXPECT_TRUE(session.streams[0].has_audio);
    EXPECT_FALSE(session.streams[1].has_audio);
    ASSERT_TRUE(session.decoding);
    ASSERT_EQ(session.decoding->tracks.size(), 2u);
    // Indexes in the URLs follow one numbering per session: 0 and 1 are the lens streams, 2 is the
    // recording's raw data and 3 its audio, which makes the four media sources counted below.
    EXPECT_EQ(session.decoding->tracks[0].data_url, url(session.id, 2)) << "both lenses read the one file";
    EXPECT_EQ(session.decoding->tracks[1].data_url, url(session.id, 2));
    EXPECT_EQ(session.decoding->tracks[0].data_size, fs::file_size(path));
    EXPECT_EQ(session.decoding->tracks[0].sample_count, 10u);
    // What follows the dot describes the encoded stream's profile and level, so the test compares
    // just the prefix.
    EXPECT_EQ(session.decoding->tracks[0].codec.substr(0, 5), "avc1.");
    EXPECT_EQ(session.decoding->audio_url, url(session.id, 3));
    auto kept = video_sessions::find_video_session(*state, session.id);
    // The lookup has two layers: the outer one tells whether it succeeded, the inner one whether
    // such a session is open. Both must hold before the session is read.
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->media_sources.size(), 4u);
    EXPECT_EQ((*kept)->recording_path, path);
  }
}

TEST_F(SessionTest, APairOfLensFilesOpensAlikeFromEitherFile) {
  const fs::path first = folder() / "VID_7_00_001.insv", second = folder() / "VID_7_10_001.insv";
  lens_file(first, true, insta360_metadata());
  // The second file has no metadata, so opening it must fetch the calibration from its partner.
  lens_file(second, false, std::nullopt);
  for (const fs::path& chosen : {first, second}) {
    auto session = open(chosen);
    EXPECT_EQ(session.projection, "dualFisheye") << chosen;
    ASSERT_EQ(session.streams.size(), 2u);
    EXPECT_TRUE(session.streams[0].has_audio);
    EXPECT_EQ(session.calibration->lens_streams, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(session.calibration->layout, "tracks");
    ASSERT_TRUE(session.decoding);
    ASSERT_EQ(session.decoding->tracks.size(), 2u);
    EXPECT_EQ(session.decoding->tracks[0].data_url, url(session.id, 2));
    EXPECT_EQ(session.decoding->tracks[1].data_url, url(session.id, 3)) << "each lens its own file";
    // The tracks follow the lens order in the file names, not the choice: index 0 is the _00_ file
    // even when the _10_ file was opened.
    EXPECT_EQ(session.decoding->tracks[0].data_size, fs::file_size(first));
    EXPECT_EQ(session.decoding->tracks[1].data_size, fs::file_size(second));
    auto all = grants();
    EXPECT_EQ(all.at(session.id), chosen);
    // The file that was not chosen needs a grant of its own, filed under the session id with
    // ":partner" added.
    EXPECT_EQ(all.at(session.id + ":partner"), chosen == first ? second : first);
  }
}

TEST_F(SessionTest, TheFifthSessionEvictsTheOldestAndItsRegistrations) {
  flat_clip(folder() / "a.mp4", 64, 32);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(open(folder() / "a.mp4").id);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 5u) << "the same file opens as new sessions";
  // The open sessions are listed from oldest to newest, so after five openings ids[1] to ids[4]
  // remain in that order.
  EXPECT_EQ(open_ids(), std::vector<std::string>(ids.begin() + 1, ids.end()));
  EXPECT_FALSE(grants().contains(ids[0]));
  // An evicted session is no error: the lookup succeeds, and the value inside is empty.
  EXPECT_FALSE(video_sessions::find_video_session(*state, ids[0]).value());

  ASSERT_TRUE(video_sessions::close_video_session(*state, ids[2]));
  EXPECT_FALSE(grants().contains(ids[2]));
  EXPECT_EQ(open_ids(), (std::vector<std::string>{ids[1], ids[3], ids[4]}));
  // Closing an unknown id succeeds and changes nothing; the three sessions left keep one grant
  // each, as a plain video has no partner file.
  ASSERT_TRUE(video_sessions::close_video_session(*state, "not-a-session"));
  EXPECT_EQ(grants().size(), 3u);
  EXPECT_EQ(open_ids().size(), 3u);
}

TEST_F(SessionTest, ADjiRecordingCarriesItsOwnLensModels) {
  dji_recording(folder() / "CAM_0001.osv");
  auto session = open(folder() / "CAM_0001.osv");
  EXPECT_EQ(session.projection, "dualFisheye");
  EXPECT_EQ(session.camera, "DJI Osmo 360");
  ASSERT_EQ(session.streams.size(), 2u);
  EXPECT_EQ(session.streams[1], (models::VideoStream{url(session.id, 1), 1024, 1024, false, "avc1"}));
  ASSERT_TRUE(session.calibration);
  EXPECT_EQ(session.calibration->offset, "");
  EXPECT_FALSE(session.calibration->window);
  EXPECT_EQ(session.calibration->layout, "tracks");
  // The reverse of the {0, 1} used for a two-track recording without a lens order: here the second
  // track comes first.
  EXPECT_EQ(session.calibration->lens_streams, (std::vector<std::uint64_t>{1, 0}));
  ASSERT_TRUE(session.calibration->lenses);
  ASSERT_EQ(session.calibration->lenses->size(), 2u);
  const auto& lens = session.calibration->lenses->front();
  EXPECT_EQ(lens.model, "kannalaBrandt");
  EXPECT_EQ(lens.k.size(), 5u);
  // The recording stores 32-bit floats, so the comparison is made at that precision.
  EXPECT_FLOAT_EQ(float(lens.fx), 500);
  EXPECT_EQ(lens.width, 1024);
}

TEST(VideoStreams, UrlsComeFromTheSchemeBase) {
  using lumivora::video_sessions::video_stream_url;
  // One base has a port and no final slash, the other ends in a slash. Both must give exactly one
  // slash before the session id.
  EXPECT_EQ(video_stream_url("http://lumivora-video.localhost:43117", "S", 0),
            "http://lumivora-video.localhost:43117/S/0");
  EXPECT_EQ(video_stream_url("http://lumivora-video.localhost/", "S", 12), "http://lumivora-video.localhost/S/12");
}

}  // namespace video_sessions_cases
