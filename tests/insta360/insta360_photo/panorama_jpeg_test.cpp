// Panorama JPEG files: segment order, the GPano packet, and what is taken over
// from a source JPEG.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.h"
#include "library/panorama_classification.h"
#include "insta360_photo/panorama_jpeg.h"

namespace panorama_jpeg_cases {

namespace {

using namespace lumivora::panorama_jpeg;
using photo_engine_test::JpegSegment;

// The length field counts its own two bytes but not the marker, and is stored high byte first. The
// 16-byte payload of icc() therefore gives 18, written as 00 12.
Bytes segment_bytes(const JpegSegment& s) {
  Bytes out = {0xFF, s.marker, std::uint8_t((s.payload.size() + 2) >> 8), std::uint8_t(s.payload.size() + 2)};
  out.insert(out.end(), s.payload.begin(), s.payload.end());
  return out;
}

// Puts the start-of-image marker before the segments and, by default, the end-of-image marker
// after them. There is no picture data in between, so the result suits code that walks segments,
// not a decoder.
Bytes jpeg_of(const std::vector<JpegSegment>& segments, const Bytes& tail = {0xFF, 0xD9}) {
  Bytes out = {0xFF, 0xD8};
  for (const auto& s : segments) {
    auto b = segment_bytes(s);
    out.insert(out.end(), b.begin(), b.end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Builds the smallest TIFF that still has a chain to follow: an 8-byte header, a 2-byte entry
// count and one 12-byte entry. The link to the next IFD thus sits at bytes 22 to 25.
Bytes little_tiff(std::uint32_t next_ifd) {
  // II*, IFD0 at 8 with one entry, then the link to the next IFD.
  Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 2, 0, 0, 0, 'X', 0, 0, 0};
  // Low byte first, to match the "II" order mark: 0x40 becomes 40 00 00 00.
  for (int i = 0; i < 4; ++i) t.push_back(static_cast<std::uint8_t>(next_ifd >> (8 * i)));
  return t;
}

JpegSegment exif(const Bytes& tiff) { return photo_engine_test::exif_segment(tiff); }
// After the 12-byte identifier with its closing zero come this chunk's number and the total of 2.
// The two 9s stand in as profile data, so chunks differ in the index byte alone.
JpegSegment icc(std::uint8_t index) {
  JpegSegment s{0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, index, 2, 9, 9}};
  return s;
}

// The process id keeps test processes running side by side from writing to the same file.
std::filesystem::path temp_file(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("lumivora-pano-" + std::to_string(::getpid()) + name);
}

// Runs the whole path from pixels to a file on disk and back: encode, assemble with metadata,
// write, then read the segments, the picture size and the packet again. The order expected is
// Exif, XMP, then the ICC chunks as given.
TEST(PanoramaJpeg, AssembledFileOrderAndPacket) {
  std::vector<std::uint8_t> rgb(64 * 32 * 3, 120);
  auto encoded = encode_rgb_jpeg(rgb, 64, 32, 90);
  ASSERT_TRUE(encoded) << encoded.error();
  // Without an APP0 in the encoder's output, the later check that none is left would prove
  // nothing.
  ASSERT_EQ((*encoded)[3], 0xE0) << "the encoder writes an APP0";
  JpegMetadataSegments meta{little_tiff(0), {icc(1).payload, icc(2).payload}};
  const Bytes file = assemble_panorama_jpeg(*encoded, meta, 64, 32);
  const auto path = temp_file("order.jpg");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read back.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

  const auto segments = photo_engine_test::read_jpeg_segments(path);
  // Fatal on purpose, because segments 0 to 3 are indexed below.
  ASSERT_GE(segments.size(), 4u);
  EXPECT_EQ(segments[0].marker, 0xE1);
  // Skips the six bytes "Exif" and two zeros that come before the TIFF data in an Exif APP1
  // payload.
  EXPECT_EQ(Bytes(segments[0].payload.begin() + 6, segments[0].payload.end()), little_tiff(0));
  EXPECT_EQ(segments[1].marker, 0xE1);
  // An XMP APP1 payload opens with a 28-character namespace name and a zero byte, so the packet
  // itself starts at byte 29.
  const std::string xmp(segments[1].payload.begin() + 29, segments[1].payload.end());
  EXPECT_EQ(xmp, gpano_xmp_packet(64, 32));
  EXPECT_EQ(segments[2].payload, icc(1).payload);
  EXPECT_EQ(segments[3].payload, icc(2).payload);
  for (const auto& s : segments) EXPECT_NE(s.marker, 0xE0) << "the encoder's APP0 is dropped";
  EXPECT_EQ(photo_engine_test::read_jpeg(path).width, 64u);
  // Our own classifier reads the packet: a full panorama of the file's size.
  const auto classified = lumivora::library::parse_gpano_xmp(64, 32, xmp);
  EXPECT_EQ(classified.kind, lumivora::models::PhotoKind::sphere360);
  EXPECT_EQ(classified.projection.full_width_pixels, 64u);
  std::filesystem::remove(path);

  // The three escaped bytes are the UTF-8 byte-order mark that an XMP packet header carries in its
  // begin attribute. The packet was copied into a string, so removing the file does not matter
  // here.
  EXPECT_TRUE(xmp.starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"));
  EXPECT_NE(xmp.find("GPano:CroppedAreaImageWidthPixels=\"64\" GPano:CroppedAreaImageHeightPixels=\"32\""
                     " GPano:CroppedAreaLeftPixels=\"0\" GPano:CroppedAreaTopPixels=\"0\""),
            std::string::npos);
  EXPECT_TRUE(xmp.ends_with("</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>"));
}

TEST(PanoramaJpeg, EncoderStreamAfterItsStartAndAppZero) {
  const Bytes no_app0 = {0xFF, 0xD8, 0xFF, 0xDB, 0, 2, 0xFF, 0xD9};
  // The APP0 declares a length of 0x1000, or 4096 bytes, while the stream ends two bytes after the
  // length field.
  const Bytes long_app0 = {0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0, 1, 2};
  // Assembling a bare start marker measures what is written ahead of the encoder's own data. The 8
  // x 4 size must match the one in tail_of, since the packet's text contains the dimensions.
  const std::size_t head = assemble_panorama_jpeg(Bytes{0xFF, 0xD8}, {}, 8, 4).size();
  auto tail_of = [&](const Bytes& encoded) {
    const Bytes out = assemble_panorama_jpeg(encoded, {}, 8, 4);
    return Bytes(out.begin() + head, out.end());
  };
  EXPECT_EQ(tail_of(no_app0), Bytes(no_app0.begin() + 2, no_app0.end()));
  EXPECT_EQ(tail_of(long_app0), Bytes(long_app0.begin() + 2, long_app0.end())) << "an APP0 past the end stays";
}

TEST(PanoramaJpeg, MetadataTakenOverFromTheSource) {
  // The same one-entry layout as little_tiff, with every number high byte first and a link of 0x20
  // in the last four bytes.
  const Bytes big_endian_linked = {'M', 'M', 0, 42, 0, 0,   0, 8, 0, 1, 0x01, 0x0F, 0,
                                   2,   0,   0, 0,  2, 'X', 0, 0, 0, 0, 0,    0,    0x20};
  Bytes big_endian_cut = big_endian_linked;
  // A link of zero ends the IFD chain, so the expected result differs from the source in these
  // four bytes alone.
  std::fill(big_endian_cut.end() - 4, big_endian_cut.end(), 0);
  const Bytes bad_order = {'X', 'X', 42, 0, 8, 0, 0, 0, 9, 9};
  const Bytes short_tiff = {'I', 'I', 42};
  struct Case {
    const char* name;
    Bytes file;
    // nullopt means that no Exif was found, which is a different result from Exif bytes handed
    // over unchanged.
    std::optional<Bytes> exif;
    std::size_t icc_count;
  };
  // TIFF data whose chain can't be followed is expected back as it was, not dropped. The APP2
  // holding just "ICC" lacks the full identifier and isn't counted, and an Exif segment behind the
  // scan marker 0xDA isn't seen.
  const Case cases[] = {
      {"link to IFD1 cut", jpeg_of({exif(little_tiff(0x40))}), little_tiff(0), 0},
      {"big-endian link cut", jpeg_of({exif(big_endian_linked)}), big_endian_cut, 0},
      {"chain already ends", jpeg_of({exif(little_tiff(0))}), little_tiff(0), 0},
      {"no byte-order mark", jpeg_of({exif(bad_order)}), bad_order, 0},
      {"too short to walk", jpeg_of({exif(short_tiff)}), short_tiff, 0},
      {"first Exif only, profiles in order",
       jpeg_of({icc(1), exif(little_tiff(0)), exif(bad_order), {0xE2, {'I', 'C', 'C'}}, icc(2)}), little_tiff(0), 2},
      {"no Exif", jpeg_of({icc(1)}), std::nullopt, 1},
      {"stops at the scan", jpeg_of({{0xDA, {0, 0}}, exif(little_tiff(0))}), std::nullopt, 0},
      {"stops at a segment past the end", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0, 'E', 'x'}, std::nullopt, 0},
      {"not a JPEG", Bytes{0x89, 'P', 'N', 'G', 0, 0, 0}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto found = read_jpeg_metadata_segments(c.file);
    EXPECT_EQ(found.exif, c.exif) << c.name;
    EXPECT_EQ(found.icc_segments.size(), c.icc_count) << c.name;
  }
  // The table compares only how many profile chunks were found, so their order and content are
  // checked here.
  const auto ordered = read_jpeg_metadata_segments(jpeg_of({icc(1), icc(2)}));
  EXPECT_EQ(ordered.icc_segments[0], icc(1).payload);
  EXPECT_EQ(ordered.icc_segments[1], icc(2).payload);
}

}  // namespace

}  // namespace panorama_jpeg_cases
