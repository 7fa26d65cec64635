/*
 * Checks how video containers are read, from real clips and from boxes put together by hand. Most
 * cases build a file in memory, pass it through inspect_bytes and compare the tracks, marks or
 * error that come back. The chunk layout cases go a step further: they take the sample tables of
 * one track, work out where its chunks lie and move them to a new place. Malformed input has to
 * end in an error, an empty result or a dropped track. The tests share no state, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "video/byte_source.h"
#include "video/container_reader.h"

namespace lumivora::video::container_reader_cases {
namespace {

using namespace testing;

// One second at 25 frames a second, which gives the 25 samples expected below.
const std::string kSource = "-f lavfi -i testsrc=size=128x64:rate=25:duration=1";
const std::string kAudio = "-f lavfi -i sine=frequency=440:duration=1";

// Turns a four-character code into text, so that a failed comparison shows readable types.
std::string type_of(FourCC f) { return std::string(f.begin(), f.end()); }

// The source ends with this function while callers go on using the result, so the container has to
// own everything it reports.
lumivora::Outcome<VideoContainer> inspect_bytes(const Bytes& bytes) {
  MemorySource source(bytes);
  return inspect_video_container(source, bytes.size());
}

TEST(ContainerReader, ReadsFfmpegClipsWithMovieHeaderFirstOrLast) {
  TempDir dir;
  struct Case {
    std::string name, args;
    std::string codec;
    bool fragmented;
  } cases[] = {
      {"last.mp4", kSource + " " + kAudio + " -c:v libx264 -bf 2 -c:a aac", "avc1", false},
      {"first.mp4", kSource + " " + kAudio + " -c:v libx264 -c:a aac -movflags +faststart", "avc1", false},
      {"hevc.mov", kSource + " -c:v libx265 -tag:v hvc1 -x265-params log-level=none", "hvc1", false},
      {"frag.mp4", kSource + " -c:v libx264 -movflags frag_keyframe+empty_moov", "avc1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoContainer v = inspect_file(make_clip(dir, c.name, c.args));
    EXPECT_EQ(v.fragmented, c.fragmented);
    // The kept bytes are the whole box with its header: four bytes of size, then the type at
    // positions 4 to 7.
    EXPECT_EQ(v.moov.size(), v.moov_size);
    EXPECT_EQ(type_of(FourCC{v.moov[4], v.moov[5], v.moov[6], v.moov[7]}), "moov");
    ASSERT_TRUE(v.ftyp.has_value());
    EXPECT_GT(v.movie_timescale, 0u);
    auto video = video_tracks_with_size(v);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(type_of(video[0].codec), c.codec);
    EXPECT_EQ(video[0].width, 128u);
    EXPECT_EQ(video[0].height, 64u);
    EXPECT_EQ(video[0].spherical, SphericalMark::absent);
    // A fragmented clip made with empty_moov describes its samples in the fragments, so the movie
    // header gives no full count to compare.
    if (!c.fragmented) {
      EXPECT_EQ(video[0].sample_count, 25u);
    }
  }
  // Uses the clip the first case left in the directory, so that case has to stay and keep its
  // name.
  VideoContainer with_audio = inspect_file(dir / "last.mp4");
  ASSERT_EQ(with_audio.tracks.size(), 2u);
  EXPECT_EQ(type_of(with_audio.tracks[1].handler_type), "soun");
  EXPECT_EQ(type_of(with_audio.tracks[1].codec), "mp4a");
  // The rate of the generated tone, as no other was asked for. Sound tracks count time in samples.
  EXPECT_EQ(with_audio.tracks[1].media_timescale, 44100u);
}

TEST(ContainerReader, TopLevelWalkStopsAtBrokenOrForeignBoxes) {
  Bytes moov = synthetic_moov({{.width = 64, .height = 64, .offsets = {0}, .sizes = {1}}});
  Bytes insta_trailer(100, 0x01);  // type bytes not printable
  // A 32-bit size of 1 says that a 64-bit size follows the type. The value 24 is made up of 4 + 4
  // + 8 bytes of header and 8 of payload.
  Bytes wide_free = cat({be32s({1}), text("free"), be32s({0, 24}), Bytes(8, 0)});
  // Damage after the movie header does no harm, as the first rows show. Damage before it ends the
  // walk: a box that claims 1000 bytes hides the moov behind it, and a 64-bit size of 15 is less
  // than its own 16-byte header.
  struct Case {
    std::string name;
    Bytes file;
    std::string error;  // empty: readable
  } cases[] = {
      {"trailer after the last box", cat({ftyp_box(), moov, insta_trailer}), ""},
      {"64-bit size box", cat({ftyp_box(), wide_free, moov}), ""},
      {"box of size 0 runs to the end", cat({ftyp_box(), moov, box("mdat", {}), Bytes(40, 0)}), ""},
      {"moov after a box claiming past the end", cat({ftyp_box(), be32s({1000}), text("mdat"), moov}), kNoMovieHeader},
      {"ends inside a box header", cat({ftyp_box(), Bytes{0, 0, 0}}), kNoMovieHeader},
      {"64-bit size under 16", cat({ftyp_box(), be32s({1}), text("free"), be32s({0, 15}), moov}), kNoMovieHeader},
  };
  // Size 0 must not hide a moov before it; patch the mdat size field to 0.
  Bytes& zero = cases[2].file;
  // The mdat box starts right after ftyp and moov, and its size is the first four bytes. Once they
  // are zero, the 40 bytes that follow belong to mdat as well.
  std::size_t at = ftyp_box().size() + moov.size();
  zero[at] = zero[at + 1] = zero[at + 2] = zero[at + 3] = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = inspect_bytes(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error();
      EXPECT_EQ(v->tracks.size(), 1u);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), c.error);
    }
  }
}

TEST(ContainerReader, RefusesOversizedMovieHeaderWithoutReadingIt) {
  // The box claims 512 MiB + 1; a sparse file keeps the test small on disk.
  TempDir dir;
  auto path = dir / "huge.mp4";
  Bytes head = cat({ftyp_box(), be32s({536'870'913}), text("moov")});
  write_file(path, head);
  // The 8 header bytes already written count towards the claimed size, so the box ends exactly at
  // the end of the file. The refusal is then about its size and not about a box that runs past the
  // end.
  std::filesystem::resize_file(path, head.size() - 8 + 536'870'913);
  auto file = FileSource::open(path);
  auto v = inspect_video_container(*file, file->length());
  ASSERT_FALSE(v.has_value());
  // The size in the box header is enough for this error; the content never has to be loaded.
  EXPECT_EQ(v.error(), kMovieHeaderTooLarge);
}

TEST(ContainerReader, SphericalMarks) {
  Bytes equi = box("equi", Bytes(20, 0));
  Bytes cbmp = box("cbmp", Bytes(12, 0));
  Bytes prhd = box("prhd", Bytes(16, 0));
  Bytes uuid_id = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93, 0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};
  // Puts the identifier first and the XML text right behind it, which is how the V1 mark is
  // stored.
  auto v1 = [&](const std::string& xml) { return box("uuid", cat({uuid_id, text(xml)})); };
  // V2 marks go in through entry_extra and V1 marks through trak_extra. A cube map or a stereo
  // layout gives unsupported even when the rest is fine. V1 values are compared without regard to
  // case or surrounding spaces, and a V1 that says false wins over an sv3d box.
  struct Case {
    std::string name;
    Bytes entry_extra, trak_extra;
    SphericalMark expected;
  } cases[] = {
      {"sv3d without proj", box("sv3d", box("svhd", Bytes(5, 0))), {}, SphericalMark::equirectangular},
      {"sv3d with equi", box("sv3d", box("proj", cat({prhd, equi}))), {}, SphericalMark::equirectangular},
      {"sv3d with cbmp", box("sv3d", box("proj", cat({prhd, cbmp}))), {}, SphericalMark::unsupported},
      {"st3d stereo after sv3d",
       cat({box("sv3d", box("proj", equi)), full_box("st3d", 0, 0, Bytes{1})}),
       {},
       SphericalMark::unsupported},
      {"st3d mono", cat({full_box("st3d", 0, 0, Bytes{0}), box("sv3d", {})}), {}, SphericalMark::equirectangular},
      {"V1 upper case, no stereo mode",
       {},
       v1("<rdf:SphericalVideo><GSpherical:Spherical>TRUE</GSpherical:Spherical>"
          "<GSpherical:ProjectionType> Equirectangular </GSpherical:ProjectionType></rdf:SphericalVideo>"),
       SphericalMark::equirectangular},
      {"V1 left-right",
       {},
       v1("<GSpherical:Spherical>true</GSpherical:Spherical><GSpherical:StereoMode>left-right</GSpherical:StereoMode>"),
       SphericalMark::unsupported},
      {"V1 not spherical", {}, v1("<GSpherical:Spherical>false</GSpherical:Spherical>"), SphericalMark::absent},
      {"V1 after V2 overrides", box("sv3d", {}), v1("<GSpherical:Spherical>false"), SphericalMark::absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marks are the one thing that differs between the cases, so a changed result can come
    // from nothing else.
    SyntheticTrack t{.width = 64,
                     .height = 32,
                     .offsets = {0},
                     .sizes = {1},
                     .entry_extra = c.entry_extra,
                     .trak_extra = c.trak_extra};
    auto v = inspect_bytes(cat({ftyp_box(), synthetic_moov({t})}));
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->tracks.size(), 1u);
    EXPECT_EQ(v->tracks[0].spherical, c.expected);
  }
}

TEST(ContainerReader, GPanoInMovieUserDataOnly) {
  // The same property is written once as an attribute and once as an element, with different
  // capitals, and both have to be found.
  Bytes attribute = box("udta", text("<rdf:Description GPano:ProjectionType=\"Equirectangular\"/>"));
  Bytes element = box("udta", text("<GPano:ProjectionType>equirectangular</GPano:ProjectionType>"));
  SyntheticTrack plain{.width = 64, .height = 32, .offsets = {0}, .sizes = {1}};
  // Carries the attribute form inside the track. User data there must not count for the movie,
  // though the text is the same.
  SyntheticTrack in_track = plain;
  in_track.trak_extra = attribute;
  EXPECT_TRUE(inspect_bytes(cat({ftyp_box(), synthetic_moov({plain}, attribute)}))->udta_equirectangular);
  EXPECT_TRUE(inspect_bytes(cat({ftyp_box(), synthetic_moov({plain}, element)}))->udta_equirectangular);
  EXPECT_FALSE(inspect_bytes(cat({ftyp_box(), synthetic_moov({in_track})}))->udta_equirectangular);
}

TEST(BoxWalk, FindsCoverArtThroughNestedPaths) {
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  // The payload has 8 bytes in front of the picture: 4 for version and flags and 4 of zeros. That
  // is why the comparison below skips 8.
  Bytes data = full_box("data", 0, 13, cat({be32s({0}), jpeg}));
  Bytes ilst = box("ilst", cat({box("\xA9nam", Bytes(8, 0)), box("covr", data)}));
  Bytes udta = box("udta", box("meta", cat({box("hdlr", Bytes(20, 0)), ilst})));
  Bytes moov = box("moov", cat({full_box("mvhd", 0, 0, Bytes(96, 0)), udta}));
  // Leaves out the moov header. The 8 passed along with the view is the position of its first
  // byte, so positions found deeper down still count from the start of moov.
  ByteView children = ByteView(moov).subspan(8);
  auto meta = find_box_path(children, 8, {fourcc("udta"), fourcc("meta")});
  ASSERT_TRUE(meta.has_value());
  auto cover = find_box_path(*meta, {fourcc("ilst"), fourcc("covr"), fourcc("data")});
  ASSERT_TRUE(cover.has_value());
  EXPECT_EQ(Bytes(cover->bytes.begin() + 8, cover->bytes.end()), jpeg);
  // The picture is the last thing in moov, so its payload begins at the end less the 4 picture
  // bytes and the 8 before them.
  EXPECT_EQ(cover->base, moov.size() - jpeg.size() - 8);
  // A path names every level. The ilst box lies inside meta, so leaving meta out finds nothing.
  EXPECT_FALSE(find_box_path(children, 8, {fourcc("udta"), fourcc("ilst")}).has_value());
  // A range that ends before it starts is refused, and so is one that reaches a byte past the
  // data.
  EXPECT_FALSE(first_box_payload(moov, 10, 5).has_value());
  EXPECT_FALSE(first_box_payload(moov, 0, moov.size() + 1).has_value());
  EXPECT_EQ(first_box_payload(moov, 0, moov.size())->base, 8u);
}

TEST(ContainerReader, DropsTracksWithBrokenHeaders) {
  Bytes good = synthetic_trak({.width = 64, .height = 64, .offsets = {0}, .sizes = {1}});
  Bytes short_tkhd = box("trak", full_box("tkhd", 0, 0, Bytes(8, 0)));
  // The handler type takes bytes 8 to 11 of this payload, so 11 bytes are one too few to read it.
  Bytes short_hdlr = box("trak", box("mdia", box("hdlr", Bytes(11, 0))));
  Bytes empty_mdhd = box("trak", box("mdia", box("mdhd", {})));
  Bytes mvhd = full_box("mvhd", 0, 0, Bytes(8, 0));  // too short: timescale stays 0
  // The good track stands between broken ones, so dropping a track must not end the walk over the
  // others.
  auto v = inspect_bytes(cat({ftyp_box(), box("moov", cat({mvhd, short_tkhd, good, short_hdlr, empty_mdhd}))}));
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->tracks.size(), 1u);
  EXPECT_EQ(v->movie_timescale, 0u);
  EXPECT_EQ(v->tracks[0].width, 64u);
}

TEST(ContainerReader, SquareTrackQuery) {
  VideoContainer c;
  auto track = [](std::uint32_t id, const char* handler, std::uint32_t w, std::uint32_t h) {
    ContainerTrack t;
    t.track_id = id;
    t.handler_type = {std::uint8_t(handler[0]), std::uint8_t(handler[1]), std::uint8_t(handler[2]),
                      std::uint8_t(handler[3])};
    t.width = w;
    t.height = h;
    return t;
  };
  // Nearly square is enough: a difference of 20 on 1000 still passes and 21 does not. The sound
  // track is passed over whatever its size.
  c.tracks = {track(1, "vide", 3840, 1920), track(2, "soun", 0, 0), track(3, "vide", 1000, 1020),
              track(4, "vide", 1000, 1021), track(5, "vide", 1024, 1024)};
  // Keeps the place between calls, so each call goes on after the track found last. Start at 0 and
  // pass the same variable again.
  std::size_t cursor = 0;
  EXPECT_EQ(next_square_video_track(c, cursor)->track_id, 3u);
  EXPECT_EQ(next_square_video_track(c, cursor)->track_id, 5u);
  EXPECT_FALSE(next_square_video_track(c, cursor).has_value());
  EXPECT_EQ(video_tracks(c).size(), 4u);
}

// Chunk layout of a hand-built sound track: 4 samples in 2 chunks.
struct ChunkFixture {
  // A common size of 0 means that each sample has its own: here 4 samples of 10, 20, 30 and 40
  // bytes.
  Bytes stsz = full_box("stsz", 0, 0, be32s({0, 4, 10, 20, 30, 40}));
  // One entry: from chunk 1 on, 2 samples per chunk. The chunks therefore hold 10 + 20 = 30 and 30
  // + 40 = 70 bytes.
  Bytes stsc = full_box("stsc", 0, 0, be32s({1, 1, 2, 1}));
  Bytes stco = full_box("stco", 0, 0, be32s({2, 100, 300}));
  Bytes extra;
  // The second chunk ends at 300 + 70 = 370, so the default leaves 30 bytes to spare.
  std::uint64_t source_length = 400;

  // Builds the boxes anew from the fields on every call, so a test changes a field first and then
  // asks for the layout.
  std::optional<TrackChunkLayout> layout() const {
    Bytes stbl = box("stbl", cat({stsz, stsc, stco, extra}));
    Bytes trak = box("trak", box("mdia", box("minf", stbl)));
    VideoContainer c;
    c.moov = box("moov", trak);
    c.moov_header_size = 8;
    c.moov_size = c.moov.size();
    // The track is the sole child of moov, so it reaches from the end of the 8-byte header to the
    // end of the box.
    return read_track_chunk_layout(c, 8, c.moov.size(), source_length);
  }
};

TEST(ChunkLayout, ReadsChunksAndRelocates) {
  ChunkFixture f;
  auto layout = f.layout();
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->chunk_offsets, (std::vector<std::uint64_t>{100, 300}));
  EXPECT_EQ(layout->chunk_sizes, (std::vector<std::uint64_t>{30, 70}));
  EXPECT_FALSE(layout->wide_offsets);
  // The position counts from the start of the track's bytes and points to the first offset itself,
  // past the table's count.
  EXPECT_EQ(be32(layout->trak_bytes, layout->offset_table_position), 100u);

  auto moved = relocate_track_chunks(*layout, 1000);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(be32(moved->trak_bytes, layout->offset_table_position), 1000u);
  // Chunks are laid one after another from the new start: the first takes 30 bytes, so the second
  // goes to 1000 + 30. Entries are 4 bytes wide in this table.
  EXPECT_EQ(be32(moved->trak_bytes, layout->offset_table_position + 4), 1030u);
  EXPECT_EQ(moved->ranges.size(), 2u);
  EXPECT_EQ(moved->destinations, (std::vector<std::uint64_t>{1000, 1030}));

  layout->chunk_offsets = {100, 130};  // back to back in the file: one range
  moved = relocate_track_chunks(*layout, 1000);
  ASSERT_EQ(moved->ranges.size(), 1u);
  // The first chunk ends at 100 + 30 = 130, where the second begins. The joined range is a start
  // of 100 and a length of 30 + 70 = 100.
  EXPECT_EQ(moved->ranges[0], (std::pair<std::uint64_t, std::uint64_t>{100, 100}));
  // The second chunk would land at 4,294,967,320, above the 4,294,967,295 that a 32-bit entry can
  // hold, so the move is refused instead of wrapping round.
  EXPECT_FALSE(relocate_track_chunks(*layout, 4'294'967'290).has_value());
}

TEST(ChunkLayout, RefusesMalformedTables) {
  // Every case starts from the valid fixture and changes one thing, so the refusal can be traced
  // to that change.
  struct Case {
    std::string name;
    std::function<void(ChunkFixture&)> change;
  } cases[] = {
      {"offset table of 10,000,001 entries",
       [](ChunkFixture& f) { f.stco = full_box("stco", 0, 0, be32s({10'000'001})); }},
      {"stsc starting at chunk 2",
       [](ChunkFixture& f) {
         f.stsc = full_box("stsc", 0, 0, be32s({1, 2, 2, 1}));
       }},
      {"chunk one byte past the source", [](ChunkFixture& f) { f.source_length = 369; }},
      {"samples left over",
       [](ChunkFixture& f) {
         // Five samples, but two chunks of 2 take up just 4 of them. Tables that disagree are
         // refused as a whole.
         f.stsz = full_box("stsz", 0, 0, be32s({0, 5, 10, 20, 30, 40, 1}));
       }},
      {"stsc entry past the payload",
       [](ChunkFixture& f) {
         // The count promises two entries while the bytes for one follow, so reading the second
         // would run past the box.
         f.stsc = full_box("stsc", 0, 0, be32s({2, 1, 2, 1}));
       }},
      {"auxiliary sample information", [](ChunkFixture& f) { f.extra = full_box("saio", 0, 0, be32s({0})); }},
      {"sample count 0",
       [](ChunkFixture& f) {
         // The common size is 5 and there are no samples, which leaves the two listed chunks with
         // nothing to hold.
         f.stsz = full_box("stsz", 0, 0, be32s({5, 0}));
       }},
  };
  ChunkFixture base;
  // Fixes the default length, which the case with 369 bytes depends on.
  EXPECT_EQ(base.source_length, 400u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkFixture f;
    c.change(f);
    EXPECT_FALSE(f.layout().has_value());
  }
  ChunkFixture fits;
  // The counterpart to the case with 369: the last chunk ends exactly at 370, so a source of that
  // length is enough and one byte less is not.
  fits.source_length = 370;
  EXPECT_TRUE(fits.layout().has_value());
}

}  // namespace
}  // namespace lumivora::video::container_reader_cases
