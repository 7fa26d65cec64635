/*
 * Checks the sample tables and codec strings read from MP4 files in two ways. Clips encoded by
 * ffmpeg are compared index by index with the packets ffprobe reports. Small movies built box by
 * box then pin down exact offsets, times, key flags and refusals: a case replaces a box or number
 * in a TableFixture, whose container() assembles and parses the movie in memory and whose table()
 * reads its first track. The clip test needs ffmpeg with libx264 and libx265, and ffprobe.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support.h"
#include "video/byte_source.h"
#include "video/sample_tables.h"

namespace lumivora::video::sample_tables_cases {
namespace {

using namespace testing;

struct Packet {
  double pts_time;
  std::uint64_t pos;
  std::uint32_t size;
  bool key;
};

std::vector<Packet> ffprobe_packets(const std::filesystem::path& path) {
  std::string out =
      run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,pos,size,flags -of csv=p=0 '" +
          path.string() + "'");
  std::vector<Packet> packets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    // ffprobe prints size before pos whatever order -show_entries names them in, so the columns
    // are read in its order and not the command's.
    std::string pts, size, pos, flags;
    std::getline(fields, pts, ',');
    std::getline(fields, size, ',');
    std::getline(fields, pos, ',');
    std::getline(fields, flags, ',');
    packets.push_back({std::stod(pts), std::stoull(pos), static_cast<std::uint32_t>(std::stoul(size)),
                       flags.find('K') != std::string::npos});
  }
  return packets;
}

TEST(SampleTables, MatchFfprobeOnClipsWithBFramesAndEditLists) {
  TempDir dir;
  const std::string src = "-f lavfi -i testsrc=size=128x64:rate=30:duration=2 -f lavfi -i sine=duration=2 -c:a aac ";
  struct Case {
    std::string name, args, codec_prefix;
  } cases[] = {
      {"h264.mp4", src + "-pix_fmt yuv420p -c:v libx264 -bf 3 -g 12 -profile:v high", "avc1.64"},
      {"h264-faststart.mov", src + "-pix_fmt yuv420p -c:v libx264 -bf 2 -g 7 -movflags +faststart", "avc1.64"},
      {"hevc.mp4", src + "-pix_fmt yuv420p -c:v libx265 -tag:v hvc1 -x265-params log-level=none:bframes=3:keyint=10",
       "hvc1.1.6.L"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = make_clip(dir, c.name, c.args);
    VideoContainer v = inspect_file(path);
    auto video = video_tracks(v);
    ASSERT_EQ(video.size(), 1u);
    auto table = read_track_sample_table(v, video[0], std::filesystem::file_size(path));
    ASSERT_TRUE(table.has_value());
    auto packets = ffprobe_packets(path);
    ASSERT_EQ(table->sizes.size(), packets.size());
    // The table runs in decode order, so a time lower than the one before shows that the encoder
    // did write B-frames; without one, composition offsets would go untested.
    bool any_reordered = false;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(table->offsets[i], packets[i].pos) << i;
      EXPECT_EQ(table->sizes[i], packets[i].size) << i;
      EXPECT_EQ(table->keys[i] == 1, packets[i].key) << i;
      // Table times are whole microseconds and ffprobe prints seconds: 0.033333 becomes 33333, and
      // the tolerance of 1 takes up rounding.
      EXPECT_NEAR(static_cast<double>(table->times[i]), packets[i].pts_time * 1e6, 1.0) << i;
      EXPECT_NEAR(table->durations[i], 33333.0, 1.0);
      if (i > 0 && table->times[i] < table->times[i - 1]) any_reordered = true;
    }
    EXPECT_TRUE(any_reordered);

    auto config = read_codec_config(v, video[0]);
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(config->codec.starts_with(c.codec_prefix)) << config->codec;
    EXPECT_GT(config->description.size(), 6u);

    Bytes blob = encode_track_sample_table(*table);
    const std::size_t n = table->sizes.size();
    // 25 bytes a sample, stored as five columns: offsets and times as 8-byte doubles, sizes and
    // durations as 4-byte integers, then one flag byte. With n = 60 the columns start at 0, 480,
    // 960, 1200 and 1440.
    ASSERT_EQ(blob.size(), 25 * n);
    EXPECT_EQ(std::bit_cast<double>(le64(blob, 8 * (n - 1))), static_cast<double>(table->offsets[n - 1]));
    EXPECT_EQ(std::bit_cast<double>(le64(blob, 8 * n + 8)), static_cast<double>(table->times[1]));
    EXPECT_EQ(le32(blob, 16 * n), table->sizes[0]);
    EXPECT_EQ(le32(blob, 20 * n + 4), table->durations[1]);
    EXPECT_EQ(blob[24 * n] & 1, 1);
  }
  // The sound track's table is readable too; its samples are all key frames.
  VideoContainer v = inspect_file(dir / "h264.mp4");
  auto table = read_track_sample_table(v, v.tracks[1], std::filesystem::file_size(dir / "h264.mp4"));
  ASSERT_TRUE(table.has_value());
  EXPECT_TRUE(std::all_of(table->keys.begin(), table->keys.end(), [](auto k) { return k == 1; }));
}

// A hand-built video track; each case changes one box.
struct TableFixture {
  std::uint32_t timescale = 1000;
  // A shared size of 0 means that sizes are listed one by one: 3 samples of 10, 20 and 30 bytes.
  Bytes stsz = full_box("stsz", 0, 0, be32s({0, 3, 10, 20, 30}));
  Bytes stts = full_box("stts", 0, 0, be32s({1, 3, 100}));
  // Left empty, ctts, stss and edts add no bytes to the movie, so the track has no such box: no
  // composition offsets, and every sample counts as a key frame.
  Bytes ctts;
  Bytes stss;
  Bytes stco = full_box("stco", 0, 0, be32s({2, 1000, 2000}));
  // Two entries of first chunk, samples per chunk and description index: chunk 1 holds two
  // samples, chunk 2 holds one.
  Bytes stsc = full_box("stsc", 0, 0, be32s({2, 1, 2, 1, 2, 1, 1}));
  Bytes edts;
  // 78 bytes is the fixed part of a video sample entry; the codec's own boxes come after it.
  Bytes entry = box("avc1", cat({Bytes(78, 0), box("avcC", Bytes{1, 0x64, 0, 0x1F, 0xFF})}));
  std::uint32_t movie_timescale = 1000;
  // The limit that sample ends are checked against. No media bytes stand behind the table, so a
  // case can choose it freely.
  std::uint64_t source_length = 5000;

  // Nests the boxes from the inside out, since a box's size must be known before its parent is
  // written. The parse result is dereferenced directly, so a case must leave the movie as a whole
  // readable.
  VideoContainer container() const {
    Bytes mdhd = full_box("mdhd", 0, 0, be32s({0, 0, timescale, 300, 0}));
    Bytes hdlr = full_box("hdlr", 0, 0, cat({be32s({0}), text("vide"), Bytes(13, 0)}));
    Bytes stsd = full_box("stsd", 0, 0, cat({be32s({1}), entry}));
    Bytes stbl = box("stbl", cat({stsd, stts, ctts, stss, stsz, stsc, stco}));
    Bytes trak = box("trak", cat({full_box("tkhd", 0, 1, cat({be32s({0, 0, 1}), Bytes(68, 0)})), edts,
                                  box("mdia", cat({mdhd, hdlr, box("minf", stbl)}))}));
    Bytes mvhd = full_box("mvhd", 0, 0, cat({be32s({0, 0, movie_timescale, 1000}), Bytes(80, 0)}));
    Bytes file = cat({ftyp_box(), box("moov", cat({mvhd, trak}))});
    MemorySource source(file);
    return *inspect_video_container(source, file.size());
  }
  std::optional<TrackSampleTable> table() const {
    VideoContainer c = container();
    return read_track_sample_table(c, c.tracks.at(0), source_length);
  }
};

// Chunk 1 starts at 1000 with samples of 10 and 20 bytes, giving 1000 and 1010; the third sample
// opens chunk 2 at 2000.
TEST(SampleTables, PlacesSamplesInChunksAndTimesThem) {
  auto t = TableFixture().table();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->offsets, (std::vector<std::uint64_t>{1000, 1010, 2000}));
  EXPECT_EQ(t->times, (std::vector<std::int64_t>{0, 100000, 200000}));
  EXPECT_EQ(t->durations, (std::vector<std::uint32_t>{100000, 100000, 100000}));
  EXPECT_EQ(t->keys, (std::vector<std::uint8_t>{1, 1, 1}));

  TableFixture fixed;  // fixed size, 1,000 samples in chunks of 100
  fixed.stsz = full_box("stsz", 0, 0, be32s({7, 1000}));
  fixed.stts = full_box("stts", 0, 0, be32s({1, 1000, 1}));
  Bytes offsets = be32s({10});
  // Chunks lie 1,000 bytes apart but hold 100 * 7 = 700, so sample 100 must start at 101,000 from
  // the chunk table; running on from the sample before would give 100,700.
  for (std::uint32_t c = 0; c < 10; ++c) put_be32(offsets, 100'000 + c * 1000);
  fixed.stco = full_box("stco", 0, 0, offsets);
  fixed.stsc = full_box("stsc", 0, 0, be32s({1, 1, 100, 1}));
  fixed.source_length = 200'000;
  t = fixed.table();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->offsets[1], 100'007u);
  EXPECT_EQ(t->offsets[99], 100'000u + 99 * 7);
  EXPECT_EQ(t->offsets[100], 101'000u);
}

TEST(SampleTables, CompositionSyncAndEditLists) {
  TableFixture f;
  // The first sample is shown 200 ticks late; the other two carry 0xFFFFFFFF, taken as -1 even in
  // a version 0 box. So 0 + 200, 100 - 1 and 200 - 1 give 200, 99 and 199 ms.
  f.ctts = full_box("ctts", 0, 0, be32s({2, 1, 200, 2, 0xFFFFFFFF}));
  // Sync samples are numbered from 1, so 1 and 3 mark indexes 0 and 2.
  f.stss = full_box("stss", 0, 0, be32s({2, 1, 3}));
  auto t = f.table();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->times, (std::vector<std::int64_t>{200000, 99000, 199000}));
  EXPECT_EQ(t->keys, (std::vector<std::uint8_t>{1, 0, 1}));

  // One empty edit of 1 s (movie 1000, media 90000) before media time 0.
  TableFixture empty_edit;
  empty_edit.timescale = 90000;
  // An entry is duration, media time and rate; media time 0xFFFFFFFF (-1) marks the empty edit.
  // Its duration counts in the movie's timescale, 1000 / 1000 = 1 s; with the media's 90000 it
  // would come out as about 11 ms.
  empty_edit.edts = box("edts", full_box("elst", 0, 0, be32s({2, 1000, 0xFFFFFFFF, 0x10000, 3000, 0, 0x10000})));
  t = empty_edit.table();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->times[0], 1'000'000);
  EXPECT_EQ(t->times[1], 1'000'000 + 1111);

  // Media time 3003 at 30000: every time moves back 100,100 µs (version 1 entries).
  TableFixture shifted;
  shifted.timescale = 30000;
  // Version 1 stores duration and media time in 64 bits; the rate stays at 32.
  Bytes elst = be32s({1});
  put_be64(elst, 3000);
  put_be64(elst, 3003);
  put_be32(elst, 0x10000);
  shifted.edts = box("edts", full_box("elst", 1, 0, elst));
  t = shifted.table();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->times[0], -100'100);
}

// The last sample ends at 2000 + 30 = 2030, so a source of 2029 bytes is one too short.
TEST(SampleTables, RefusesIncompleteTables) {
  struct Case {
    std::string name;
    std::function<void(TableFixture&)> change;
  } cases[] = {
      {"first sample not a key frame",
       [](TableFixture& f) {
         f.stss = full_box("stss", 0, 0, be32s({1, 2}));
       }},
      {"sync table lists nothing", [](TableFixture& f) { f.stss = full_box("stss", 0, 0, be32s({0})); }},
      {"sample one byte past the source", [](TableFixture& f) { f.source_length = 2029; }},
      {"too few decode times",
       [](TableFixture& f) {
         f.stts = full_box("stts", 0, 0, be32s({1, 2, 100}));
       }},
      {"stts entry past the payload",
       [](TableFixture& f) {
         f.stts = full_box("stts", 0, 0, be32s({2, 2, 100}));
       }},
      {"ctts entry past the payload", [](TableFixture& f) { f.ctts = full_box("ctts", 0, 0, be32s({1})); }},
      {"stsc first chunk 0",
       [](TableFixture& f) {
         f.stsc = full_box("stsc", 0, 0, be32s({1, 0, 3, 1}));
       }},
      {"stsc names a chunk that is not there",
       [](TableFixture& f) {
         // One sample per chunk needs three chunks, and the offset table names two.
         f.stsc = full_box("stsc", 0, 0, be32s({1, 1, 1, 1}));
       }},
      {"chunk table past the payload",
       [](TableFixture& f) {
         f.stco = full_box("stco", 0, 0, be32s({3, 1000, 2000}));
       }},
      {"sample count above 10,000,000",
       [](TableFixture& f) {
         f.stsz = full_box("stsz", 0, 0, be32s({4, 10'000'001}));
       }},
      {"media timescale 0", [](TableFixture& f) { f.timescale = 0; }},
  };
  // Shows that the unchanged fixture is accepted, so a refusal below comes from the case's change.
  ASSERT_TRUE(TableFixture().table().has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableFixture f;
    c.change(f);
    EXPECT_FALSE(f.table().has_value());
  }
}

TEST(SampleTables, CodecStrings) {
  Bytes hvcc(23, 0);
  hvcc[1] = 0x01;  // profile space 0, tier 0, profile 1
  // The codec string writes these flags in reverse bit order, so 0x60000000 becomes 6.
  hvcc[2] = 0x60;  // compatibility flags 0x60000000 in file order
  // First of six constraint bytes, 6 to 11. Trailing zero bytes are dropped from the string,
  // leaving B0.
  hvcc[6] = 0xB0;
  hvcc[12] = 93;
  Bytes hvcc_high = hvcc;
  // 0x62 is 01 1 00010 in bits: space 1 is written as A, tier 1 as H and the profile as 2.
  hvcc_high[1] = 0x62;  // profile space 1, tier 1, profile 2
  // The zero byte between B0 and this one has to stay, hence B0.0.1.
  hvcc_high[8] = 0x01;
  struct Case {
    std::string name;
    Bytes entry;
    std::optional<std::string> codec;
  } cases[] = {
      {"avc1", box("avc1", cat({Bytes(78, 0), box("avcC", Bytes{1, 0x64, 0, 0x1F})})), "avc1.64001F"},
      {"avc3 after another box",
       box("avc3", cat({Bytes(78, 0), box("colr", Bytes(4, 0)), box("avcC", Bytes{1, 0x42, 0xC0, 0x0A})})),
       "avc3.42C00A"},
      {"hvc1", box("hvc1", cat({Bytes(78, 0), box("hvcC", hvcc)})), "hvc1.1.6.L93.B0"},
      {"hev1 high tier", box("hev1", cat({Bytes(78, 0), box("hvcC", hvcc_high)})), "hev1.A2.6.H93.B0.0.1"},
      {"avcC of 3 bytes", box("avc1", cat({Bytes(78, 0), box("avcC", Bytes{1, 0x64, 0})})), std::nullopt},
      {"mp4v", box("mp4v", cat({Bytes(78, 0), box("esds", Bytes(8, 0))})), std::nullopt},
      {"av01", box("av01", cat({Bytes(78, 0), box("av1C", Bytes(4, 0))})), std::nullopt},
      {"short entry", box("avc1", Bytes(40, 0)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableFixture f;
    f.entry = c.entry;
    VideoContainer v = f.container();
    // The track must survive a codec that cannot be named: at(0) throws if the parser left it out.
    auto config = read_codec_config(v, v.tracks.at(0));
    ASSERT_EQ(config.has_value(), c.codec.has_value());
    if (config) {
      EXPECT_EQ(config->codec, *c.codec);
    }
  }
}

}  // namespace
}  // namespace lumivora::video::sample_tables_cases
