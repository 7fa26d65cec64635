/*
 * Exported MP4 files are produced from real clips without re-encoding, then handed to ffmpeg and
 * to browser engines, and the movie box is also examined field by field. ExportWriter copies sound
 * chunks and video samples behind the file header, records where each one lands, fills in the
 * media box size and appends the movie box built from those records. The lower tests skip the
 * media: frames makes a list of sample times, build_export_movie_box turns it into tables, and
 * payload_at digs out single boxes to compare with hand-computed bytes.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "video/byte_source.h"
#include "video/mp4_writer.h"
#include "video/sample_tables.h"

namespace lumivora::video::mp4_writer_cases {
namespace {

using namespace testing;

// Writes an export the way the export does: header, sound chunks, frames, movie box.
struct ExportWriter {
  // Every offset in the movie box is an absolute file position, so the pieces must be appended in
  // exactly this order.
  static std::filesystem::path write(const TempDir& dir, const std::filesystem::path& source, bool hevc,
                                     bool with_sound) {
    Bytes src = read_file(source);
    VideoContainer c = inspect_file(source);
    const ContainerTrack video = video_tracks(c).at(0);
    auto table = read_track_sample_table(c, video, src.size());
    auto config = read_codec_config(c, video);
    EXPECT_TRUE(table && config);

    Bytes out = export_file_header(hevc);
    // The media data starts right behind the header: 48 bytes for H.264 and 44 for HEVC.
    EXPECT_EQ(out.size(), export_data_offset(hevc));
    ExportMovieInput in;
    in.hevc = hevc;
    in.width = video.width;
    in.height = video.height;
    in.movie_timescale = 1000;
    in.video_timescale = 90000;
    in.codec_config = config->description;
    if (with_sound) {
      const ContainerTrack& sound = c.tracks.at(1);
      auto layout = read_track_chunk_layout(c, sound.trak_start, sound.trak_end, src.size());
      // out.size() is where the first sound byte will land. The chunk table is rewritten for that
      // position, so this has to happen before the copying, and the ranges must be copied in the
      // order returned.
      auto moved = relocate_track_chunks(*layout, out.size());
      for (const auto& [offset, length] : moved->ranges)
        out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(offset),
                   src.begin() + static_cast<std::ptrdiff_t>(offset + length));
      in.sound_trak = moved->trak_bytes;
      // The sound's length is converted to the movie timescale: 44100 units at 44100 per second
      // become 1000.
      in.sound_duration = sound.media_duration * 1000 / sound.media_timescale;
    }
    for (std::size_t i = 0; i < table->sizes.size(); ++i) {
      // out.size() is this sample's offset only until its bytes are appended, so the record comes
      // first.
      in.samples.push_back({out.size(), table->times[i], table->durations[i], table->sizes[i], table->keys[i] == 1});
      out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(table->offsets[i]),
                 src.begin() + static_cast<std::ptrdiff_t>(table->offsets[i] + table->sizes[i]));
    }
    // The box size counts from the start of the media box, whose header takes the 16 bytes before
    // the data. It must be stored before the movie box is appended, or that would be counted as
    // media.
    store_be64(out, export_mdat_size_offset(hevc), out.size() - (export_data_offset(hevc) - 16));
    auto moov = build_export_movie_box(in);
    EXPECT_TRUE(moov.has_value());
    out.insert(out.end(), moov->begin(), moov->end());
    auto path = dir / (source.stem().string() + "-export.mp4");
    write_file(path, out);
    return path;
  }
};

TEST(Mp4Writer, ExportsPlayAndCarrySphericalMetadata) {
  TempDir dir;
  const std::string src = "-f lavfi -i testsrc=size=256x128:rate=30:duration=1 ";
  struct Case {
    std::string name, args;
    bool hevc, sound;
    std::string codec;
  } cases[] = {
      {"h264.mp4", src + "-f lavfi -i sine=duration=1 -pix_fmt yuv420p -c:v libx264 -bf 2 -g 10 -c:a aac", false, true,
       "h264"},
      {"hevc.mp4", src + "-pix_fmt yuv420p -c:v libx265 -tag:v hvc1 -x265-params log-level=none:bframes=2", true, false,
       "hevc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = make_clip(dir, c.name, c.args);
    auto path = ExportWriter::write(dir, source, c.hevc, c.sound);
    Bytes bytes = read_file(path);
    // The first field of the file is the ftyp size, which is four bytes smaller for HEVC because
    // it lists one brand fewer.
    EXPECT_EQ(be32(bytes, 0), c.hevc ? 28u : 32u);
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(export_data_offset(c.hevc)) - 12,
                          bytes.begin() + static_cast<std::ptrdiff_t>(export_data_offset(c.hevc)) - 8),
              "mdat");

    std::string streams =
        run("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height:side_data=projection "
            "-of compact=p=0:nk=1 '" +
            path.string() + "'");
    EXPECT_NE(streams.find(c.codec + "|video|256|128"), std::string::npos) << streams;
    EXPECT_NE(streams.find("equirectangular"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("audio") != std::string::npos, c.sound) << streams;
    // framemd5 prints one line per decoded frame besides its # lines, so 30 means that no frame
    // was lost.
    EXPECT_EQ(run("ffmpeg -v error -xerror -i '" + path.string() + "' -map 0:v -f framemd5 - | grep -vc '^#'"), "30\n");
    // Column 6 is the picture hash. Comparing that column alone proves equal pictures in equal
    // order, while time stamps may differ in scale.
    EXPECT_EQ(run("ffmpeg -v error -i '" + source.string() + "' -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6"),
              run("ffmpeg -v error -i '" + path.string() + "' -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6"));
    if (c.sound) run("ffmpeg -v error -xerror -i '" + path.string() + "' -map 0:a -f null -");

    VideoContainer back = inspect_file(path);
    ASSERT_FALSE(back.tracks.empty());
    // The project's own inspector must recognise the mark it wrote, so that an export can be
    // opened as a 360° video again.
    EXPECT_EQ(back.tracks[0].spherical, SphericalMark::equirectangular);
    EXPECT_EQ(back.tracks.size(), c.sound ? 2u : 1u);
  }
}

TEST(Mp4Writer, ExportPlaysAndSeeksInChromium) {
  const std::filesystem::path playwright = LUMIVORA_SOURCE_DIR "/frontend/node_modules/playwright-core";
  // Both the browser and its driver are optional on a machine, so their absence skips the test
  // instead of failing it.
  if (!std::filesystem::exists(playwright) || !std::filesystem::exists("/usr/lib/chromium/chromium"))
    GTEST_SKIP() << "needs Chromium and the front end's playwright-core";
  TempDir dir;
  // Headless Chromium plays H.264, not HEVC.
  auto source = make_clip(dir, "clip.mp4",
                          "-f lavfi -i testsrc=size=256x128:rate=30:duration=1 -f lavfi -i sine=duration=1 "
                          "-pix_fmt yuv420p -c:v libx264 -bf 3 -g 15 -c:a aac");
  auto path = ExportWriter::write(dir, source, false, true);
  // The script gets a profile folder inside the temporary directory, which keeps runs independent
  // of each other.
  EXPECT_EQ(run("node " LUMIVORA_SOURCE_DIR "/tests/video/play_in_chromium.mjs '" + playwright.string() + "' '" +
                path.string() + "' '" + (dir / "profile").string() + "'"),
            "seeked 256x128\n");
}

// WebKitGTK is tried with both codecs, and with sound in each, unlike the Chromium test.
TEST(Mp4Writer, ExportsPlayAndSeekInWebKitGtk) {
  if (!std::filesystem::exists("/usr/bin/xvfb-run") ||
      !std::filesystem::exists("/usr/lib/x86_64-linux-gnu/girepository-1.0/WebKit2-4.1.typelib"))
    GTEST_SKIP() << "needs xvfb-run and WebKitGTK's introspection data";
  TempDir dir;
  const std::string src =
      "-f lavfi -i testsrc=size=256x128:rate=30:duration=1 -f lavfi -i sine=duration=1 -pix_fmt yuv420p ";
  struct Case {
    std::string name, args;
    bool hevc;
  } cases[] = {
      {"h264.mp4", src + "-c:v libx264 -bf 3 -g 15 -c:a aac", false},
      {"hevc.mp4", src + "-c:v libx265 -tag:v hvc1 -x265-params log-level=none:bframes=2 -c:a aac", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = ExportWriter::write(dir, make_clip(dir, c.name, c.args), c.hevc, true);
    EXPECT_EQ(run("xvfb-run -a /usr/bin/python3 " LUMIVORA_SOURCE_DIR "/tests/video/play_in_webkit.py '" +
                  path.string() + "'"),
              "seeked 256x128\n");
  }
}

// Reads the full-box payload (after version and flags) at a path inside the movie box.
std::optional<Bytes> payload_at(const Bytes& moov, std::initializer_list<FourCC> path) {
  // The 8 skipped bytes are the movie box's own header; passing 8 as the base keeps reported
  // positions relative to the box start.
  auto region = find_box_path(ByteView(moov).subspan(8), 8, path);
  if (!region) return std::nullopt;
  // The first four bytes are dropped whatever the box type, so for a box without version and flags
  // they are missing from the content.
  return Bytes(region->bytes.begin() + 4, region->bytes.end());
}

// Times and durations are in microseconds, and samples are 10 bytes each from offset 48 on.
// Without all_key the first sample alone is a key frame.
ExportMovieInput frames(std::initializer_list<std::pair<std::int64_t, std::int64_t>> times, bool all_key = true) {
  ExportMovieInput in;
  in.width = 64;
  in.height = 32;
  in.codec_config = {1, 0x64, 0, 0x1F};
  std::uint64_t offset = 48;
  for (auto [t, d] : times) {
    in.samples.push_back({offset, t, d, 10, all_key || in.samples.empty()});
    offset += 10;
  }
  return in;
}

const std::initializer_list<FourCC> kStbl = {fourcc("trak"), fourcc("mdia"), fourcc("minf"), fourcc("stbl")};

// The array reference accepts exactly a four-letter literal with its terminator.
std::optional<Bytes> stbl_child(const Bytes& moov, const char (&type)[5]) {
  return payload_at(moov, {fourcc("trak"), fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc(type)});
}

TEST(Mp4Writer, TimingOfFramesInDecodeOrder) {
  // Decode order is 0, 2, 1 in display terms, as with one B-frame. In 90000ths of a second the
  // times are 0, 6000 and 3000.
  auto in = frames({{0, 33333}, {66667, 33333}, {33333, 33333}}, false);
  auto moov = build_export_movie_box(in);
  ASSERT_TRUE(moov.has_value());
  EXPECT_EQ(*stbl_child(*moov, "stts"), be32s({1, 3, 3000}));
  // Decode times 0, 3000, 6000 leave differences of 0, 3000 and -3000. A shift of 3000 makes them
  // non-negative: 3000, 6000, 0.
  EXPECT_EQ(*stbl_child(*moov, "ctts"), be32s({3, 1, 3000, 1, 6000, 1, 0}));
  EXPECT_EQ(*stbl_child(*moov, "stss"), be32s({1, 1}));
  Bytes elst = *payload_at(*moov, {fourcc("trak"), fourcc("edts"), fourcc("elst")});
  EXPECT_EQ(be32(elst, 0), 1u);
  EXPECT_EQ(be64(elst, 4), 100u);  // 9000 ticks at 90000 in the movie timescale 1000
  // The edit list starts the track at 3000, which undoes that shift; without it the picture would
  // lag behind the sound by one frame.
  EXPECT_EQ(be64(elst, 12), 3000u);
  Bytes mdhd = *payload_at(*moov, {fourcc("trak"), fourcc("mdia"), fourcc("mdhd")});
  // In version 1 of this box two 64-bit dates and a 32-bit timescale come before the duration,
  // which puts it at 20.
  EXPECT_EQ(be64(mdhd, 20), 9000u);
  Bytes stco = *stbl_child(*moov, "co64");
  // After the 4-byte count, entry 2 is the third sample, at 48 + 2 * 10.
  EXPECT_EQ(be64(stco, 4 + 8 * 2), 68u);

  // 40000 microseconds are 3600 ticks. A last frame without a duration takes the spacing before
  // it, a lone one gets 1 tick so that the track isn't empty, and a time of -5 is raised to 0
  // before the spacing is taken.
  struct Case {
    std::string name;
    ExportMovieInput input;
    Bytes stts;
  } cases[] = {
      {"even spacing in presentation order", frames({{0, 40000}, {40000, 40000}, {80000, 40000}}), be32s({1, 3, 3600})},
      {"last frame of duration 0", frames({{0, 40000}, {40000, 0}}), be32s({1, 2, 3600})},
      {"single frame of duration 0", frames({{0, 0}}), be32s({1, 1, 1})},
      {"negative time counts as 0", frames({{-5, 40000}, {40000, 40000}}), be32s({1, 2, 3600})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = build_export_movie_box(c.input);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*stbl_child(*m, "stts"), c.stts);
    // When decode and display order agree there is nothing to offset or to shift, and with key
    // frames throughout the sync table is left out, which by the format means that every sample is
    // one.
    EXPECT_FALSE(stbl_child(*m, "ctts").has_value());
    EXPECT_FALSE(stbl_child(*m, "stss").has_value());
    EXPECT_FALSE(payload_at(*m, {fourcc("trak"), fourcc("edts")}).has_value());
  }
}

TEST(Mp4Writer, FileHeaderAndMovieHeader) {
  Bytes h264 = export_file_header(false), hevc = export_file_header(true);
  // The media box's size field is 1 with a zeroed 64-bit size behind it, to be filled in once the
  // length of the media is known.
  EXPECT_EQ(h264, cat({be32s({32}), text("ftypisom"), be32s({512}), text("isomiso2mp41avc1"), be32s({1}), text("mdat"),
                       Bytes(8, 0)}));
  EXPECT_EQ(hevc.size(), 44u);
  EXPECT_EQ(std::string(hevc.begin() + 24, hevc.begin() + 28), "mp41");

  auto in = frames({{0, 40000}, {40000, 40000}});
  in.sound_trak = box("trak", Bytes(4, 0));
  // The two frames last 80 units in the movie timescale, so the movie's duration must come from
  // the longer sound.
  in.sound_duration = 5000;
  auto moov = build_export_movie_box(in);
  Bytes mvhd = *payload_at(*moov, {fourcc("mvhd")});
  EXPECT_EQ(be64(mvhd, 20), 5000u);
  // The last field of the movie header is the next free track ID, 3 once video and sound have
  // taken 1 and 2.
  EXPECT_EQ(be32(mvhd, mvhd.size() - 4), 3u);
  auto children = parse_mp4_boxes(ByteView(*moov).subspan(8), 8);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[2].box_type, fourcc("trak"));
  Bytes hdlr = *payload_at(*moov, {fourcc("trak"), fourcc("mdia"), fourcc("hdlr")});
  // The name begins after 20 bytes of other fields. Its length is 20 because the degree sign takes
  // two bytes in UTF-8, and a terminating zero must follow.
  EXPECT_EQ(std::string(hdlr.begin() + 20, hdlr.end()), std::string("Lumivora 360\xC2\xB0 video", 20) + '\0');
  Bytes uuid = *payload_at(*moov, {fourcc("trak"), fourcc("uuid")});
  // This box has no version and flags, so the 4 bytes payload_at dropped are added back: a 16-byte
  // identifier and 415 bytes of metadata.
  EXPECT_EQ(uuid.size() + 4, 16u + 415u);
}

}  // namespace
}  // namespace lumivora::video::mp4_writer_cases
