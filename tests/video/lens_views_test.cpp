/*
 * A recording with two video tracks is split into one playable view per lens, and the views are
 * turned back into real files so that ffprobe and ffmpeg can judge them. A view shares the
 * recording's bytes and differs in its description: either a movie box of the same length is laid
 * over the old one, or a new header is followed by ranges copied from the file. materialise
 * performs both forms for the tests. The remaining tests build movie boxes by hand to pin the
 * rewrite's byte layout and the cases where it must refuse or fall back.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "video/lens_views.h"

namespace lumivora::video::lens_views_cases {
namespace {

using namespace testing;

// The bytes a media source stands for, built from the file's bytes.
Bytes materialise(const MediaSource& s, const Bytes& file) {
  // An assembled source is a new header followed by file ranges in their listed order. Its chunk
  // offsets count on that order, so the ranges must not be sorted or merged differently here.
  if (s.assembled) {
    Bytes out = s.assembled->header;
    for (const auto& [offset, length] : s.assembled->ranges)
      out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    return out;
  }
  // A patched source keeps the file's length: the patch overwrites bytes in place, so the media
  // data after or before it doesn't move.
  Bytes out = file;
  if (s.header_patch)
    std::copy(s.header_patch->bytes.begin(), s.header_patch->bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(s.header_patch->offset));
  return out;
}

std::string stream_types(const std::filesystem::path& path) {
  // tr turns each line end into a space, which is why the expected texts end with one.
  return run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path.string() + "' | tr '\\n' ' '");
}

// Neither a patch nor an assembly: the file as it is.
MediaSource plain_source(const std::filesystem::path& path) {
  return {path, "video/mp4", std::filesystem::file_size(path), nullptr, nullptr};
}

// Tracks 0 and 1 are the two lenses with 25 frames each, track 2 is the sound. B-frames make the
// decode order differ from the display order.
struct Recording {
  TempDir dir;
  std::filesystem::path path;
  Recording() {
    path = make_clip(
        dir, "dual.mp4",
        "-f lavfi -i testsrc=size=96x96:rate=25:duration=1 -f lavfi -i testsrc2=size=96x96:rate=25:duration=1 "
        "-f lavfi -i sine=duration=1 -map 0 -map 1 -map 2 -pix_fmt yuv420p -c:v libx264 -bf 2 -c:a aac");
  }
};

TEST(LensViews, EachLensServedAsItsOwnFileWithTheRecordingsBytes) {
  Recording r;
  Bytes file = read_file(r.path);
  // A lens marked disabled is enabled in its own view.
  VideoContainer before = inspect_file(r.path);
  // Gives the position, inside the movie box, of the last tkhd flag byte. The payload starts with
  // one version byte and three flag bytes, so that byte is at base + 3, and its lowest bit means
  // enabled.
  auto tkhd_flags = [](const VideoContainer& c, const ContainerTrack& t) {
    auto trak = first_box_payload(ByteView(c.moov), t.trak_start, t.trak_end);
    return trak ? find_child_payload(*trak, fourcc("tkhd"))->base + 3 : 0;
  };
  // Positions from the inspector count from the start of the movie box, hence the added
  // moov_offset. 0xFE clears the enabled bit of the second lens.
  file[before.moov_offset + tkhd_flags(before, before.tracks[1])] &= 0xFE;
  write_file(r.path, file);

  // Inspect again: the first result still holds the movie box from before the change.
  VideoContainer c = inspect_file(r.path);
  auto lenses = video_tracks(c);
  ASSERT_EQ(lenses.size(), 2u);
  auto views = build_lens_streams(lenses, c, plain_source(r.path), true);
  ASSERT_TRUE(views.has_value()) << views.error();
  // The sound goes with lens 0 alone, so playing both views together doesn't double it.
  EXPECT_TRUE(views->lens0.has_audio);
  EXPECT_FALSE(views->lens1.has_audio);
  EXPECT_EQ(views->lens1.width, 96u);
  // The patch must have the old box's exact size; otherwise it would cover media data or shift the
  // positions stored in the chunk tables.
  EXPECT_EQ(views->lens0.source.header_patch->bytes.size(), c.moov_size);

  auto lens0 = r.dir / "lens0.mp4", lens1 = r.dir / "lens1.mp4";
  write_file(lens0, materialise(views->lens0.source, file));
  write_file(lens1, materialise(views->lens1.source, file));
  EXPECT_EQ(stream_types(lens0), "video audio ");
  EXPECT_EQ(stream_types(lens1), "video ");
  EXPECT_EQ(
      run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + lens1.string() + "'"),
      "25\n");
  VideoContainer view1 = inspect_file(lens1);
  ASSERT_EQ(view1.tracks.size(), 1u);
  // The view contains one track, so index 0 is the second lens, now enabled again although its
  // recording still says disabled.
  EXPECT_EQ(view1.moov[tkhd_flags(view1, view1.tracks[0])] & 1, 1);

  // Decoding parts: one track per lens addressing the file, and an assembled sound file.
  ASSERT_TRUE(views->decoding.has_value());
  ASSERT_EQ(views->decoding->tracks.size(), 2u);
  EXPECT_EQ(views->decoding->tracks[1].sample_count, 25u);
  // The sample offsets point into the whole recording, so the data size is that of the file and
  // not of one lens.
  EXPECT_EQ(views->decoding->tracks[1].data_size, file.size());
  // The length of padded Base64 for 25 samples of 25 bytes: 625 bytes become 209 groups of four,
  // 836 characters.
  EXPECT_EQ(views->decoding->tracks[1].samples.size(), (25u * 25 + 2) / 3 * 4);
  ASSERT_TRUE(views->decoding->audio.has_value());
  const MediaSource& audio = *views->decoding->audio;
  ASSERT_TRUE(audio.assembled);
  EXPECT_EQ(audio.content_type, "audio/mp4");
  auto audio_path = r.dir / "audio.mp4";
  Bytes audio_bytes = materialise(audio, file);
  EXPECT_EQ(audio_bytes.size(), audio.length);
  write_file(audio_path, audio_bytes);
  EXPECT_EQ(stream_types(audio_path), "audio ");
  // -xerror makes ffmpeg stop at the first decoding error, which a wrong chunk offset in the
  // assembled file would cause.
  run("ffmpeg -v error -xerror -i '" + audio_path.string() + "' -f null -");
}

TEST(LensViews, HeaderRewriteKeepsTheMovieBoxLength) {
  Bytes trak12 = box("trak", be32s({0}));
  Bytes other = box("free", Bytes(20, 7));
  VideoContainer c;
  // The layout is an 8-byte header, 28 bytes of other content at 8 and the 12-byte trak at 36, 48
  // in total. Cut ranges count from the start of the movie box.
  c.moov = box("moov", cat({other, trak12}));
  c.moov_header_size = 8;
  c.moov_size = c.moov.size();
  auto out = rewrite_moov_without_ranges(c, {{36, 48}});
  ASSERT_TRUE(out.has_value());
  // The 12 freed bytes become a "free" box with an 8-byte header and 4 zeros, which brings the
  // total back to 48.
  EXPECT_EQ(*out, cat({box("moov", other), be32s({12}), text("free"), Bytes(4, 0)}));

  // A 16-byte header: the new box gets 8 bytes and the gain goes into "free".
  VideoContainer wide;
  // A size field of 1 says that the real size follows as 64 bits, here the two words 0 and 44.
  wide.moov = cat({be32s({1}), text("moov"), be32s({0, 16 + 28}), other});
  wide.moov_header_size = 16;
  wide.moov_size = wide.moov.size();
  out = rewrite_moov_without_ranges(wide, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, cat({box("moov", other), be32s({8}), text("free")}));

  struct Case {
    std::string name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cut;
    // Freed space must hold at least a box header of 8 bytes, so removing 4 can't be balanced.
    // Ranges must also lie inside the box and be disjoint.
    std::uint64_t header;
  } refused[] = {
      {"space of 4 bytes left", {{36, 40}}, 8},
      {"range outside the movie box", {{36, 60}}, 8},
      {"overlapping ranges", {{8, 30}, {20, 36}}, 8},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    auto res = rewrite_moov_without_ranges(c, r.cut);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), kHeaderNotRewritable);
  }
  c.fragmented = true;
  // Fragmented input is refused even when there is nothing to cut.
  EXPECT_EQ(rewrite_moov_without_ranges(c, {}).error(), kFragmentedLensSplit);
}

// In a fragmented file the samples are described in movie fragments outside the movie box, so
// editing that box can't separate the lenses.
TEST(LensViews, FragmentedRecordingHasNoLensViews) {
  TempDir dir;
  auto path = make_clip(
      dir, "frag.mp4",
      "-f lavfi -i testsrc=size=64x64:duration=1 -f lavfi -i testsrc2=size=64x64:duration=1 "
      "-f lavfi -i sine=duration=1 -map 0 -map 1 -map 2 -c:v libx264 -c:a aac -movflags frag_keyframe+empty_moov");
  VideoContainer c = inspect_file(path);
  auto views = build_lens_streams(video_tracks(c), c, plain_source(path), true);
  ASSERT_FALSE(views.has_value());
  EXPECT_EQ(views.error(), kFragmentedLensSplit);
}

TEST(LensViews, SoundNeedingOffsetsPast4GiBFallsBackToThePatchedView) {
  // Three sound chunks of 2.2 GB each in a 32-bit chunk table; the sizes are only claimed.
  SyntheticTrack video{.track_id = 1, .width = 64, .height = 64, .offsets = {100}, .sizes = {10}};
  video.entry_extra = box("avcC", Bytes{1, 0x64, 0, 0x1F});
  // One fixed sample size for 3 samples, one sample per chunk, and chunks that aren't in rising
  // order.
  Bytes stbl =
      box("stbl", cat({full_box("stsz", 0, 0, be32s({2'200'000'000u, 3})), full_box("stsc", 0, 0, be32s({1, 1, 1, 1})),
                       full_box("stco", 0, 0, be32s({3, 200, 2'200'000'200u, 300}))}));
  Bytes sound = box("trak", cat({full_box("tkhd", 0, 1, cat({be32s({0, 0, 2}), Bytes(68, 0)})),
                                 box("mdia", cat({full_box("hdlr", 0, 0, cat({be32s({0}), text("soun"), Bytes(13, 0)})),
                                                  box("minf", stbl)}))}));
  Bytes moov = synthetic_moov({video}, sound);
  Bytes file = cat({ftyp_box(), moov});
  MemorySource mem(file);
  auto c = inspect_video_container(mem, file.size());
  ASSERT_TRUE(c.has_value());
  // The claimed length lies beyond the end of the furthest chunk, 4,400,000,200, so the table is
  // plausible for this source.
  MediaSource source{"rec.mp4", "video/mp4", 7'000'000'000ull, nullptr, nullptr};
  auto parts = build_video_decoding({{&*c, c->tracks[0], source}}, *c, source);
  ASSERT_TRUE(parts.has_value());
  ASSERT_TRUE(parts->audio.has_value());
  // Packed one after another, the third chunk would start past 4,400,000,000, above the 32-bit
  // limit of 4,294,967,295. The patched view keeps the old offsets, which do fit.
  EXPECT_FALSE(parts->audio->assembled);
  ASSERT_TRUE(parts->audio->header_patch);
  EXPECT_EQ(parts->audio->length, source.length);
  EXPECT_EQ(parts->audio->header_patch->offset, c->moov_offset);
}

}  // namespace
}  // namespace lumivora::video::lens_views_cases
