// What written files carry: colour profiles, the rewritten XMP, the copied
// Exif tags and GPS directory, and nothing more in PNG files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "fixtures.h"
#include "photo_engine/color.h"
#include "photo_engine/exif.h"
#include "photo_engine/image_io.h"
#include "photo_engine/xmp.h"

namespace metadata_cases {

using namespace photo_engine_test;
namespace pe = lumivora::photo_engine;

namespace {

// Returns the first entry with the tag, or null when there is none. The pointer refers into the
// vector passed in, so that vector must outlive it; the tests keep the parsed block in a local
// variable for this reason.
const pe::ExifEntry* find(const std::vector<pe::ExifEntry>& entries, std::uint16_t tag) {
  for (const auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// Reads the bytes as big-endian: a short {0x10, 0x00} is 16 * 256 = 4096. Every other type is
// taken as four bytes, so tests can ask for a size without caring whether it was stored as short
// or long, but must not pass shorter values.
std::uint32_t number(const pe::ExifEntry& e) {
  if (e.type == pe::kExifTypeShort) return e.value[0] << 8 | e.value[1];
  return std::uint32_t{e.value[0]} << 24 | e.value[1] << 16 | e.value[2] << 8 | e.value[3];
}

// Leaves off the final byte, the zero that ends Exif text. The value must hold at least that byte.
std::string text(const pe::ExifEntry& e) { return std::string(e.value.begin(), e.value.end() - 1); }

// The metadata of one JPEG file with the segment headers removed. Exif and XMP stay as separate
// blocks, so a test can count them, while the profile pieces are joined.
struct WrittenJpeg {
  std::vector<std::vector<std::uint8_t>> exif;
  std::vector<std::string> xmp;
  std::vector<std::uint8_t> icc;
};

// Sorts the segments by marker and by the identifier at the start of the payload, since Exif and
// XMP share marker 0xE1. Segments of other kinds are ignored.
WrittenJpeg read_written(const std::filesystem::path& path) {
  WrittenJpeg out;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> icc_chunks;
  for (const JpegSegment& s : read_jpeg_segments(path)) {
    // Takes 29 bytes, the length of the XMP identifier with its closing zero, or fewer when the
    // payload is shorter.
    const std::string head(s.payload.begin(), s.payload.begin() + std::min<std::size_t>(s.payload.size(), 29));
    // The explicit length keeps the two zero bytes; without it the literal would end after "Exif".
    if (s.marker == 0xE1 && head.starts_with(std::string("Exif\0\0", 6))) {
      out.exif.emplace_back(s.payload.begin() + 6, s.payload.end());
    } else if (s.marker == 0xE1 && head == std::string("http://ns.adobe.com/xap/1.0/\0", 29)) {
      out.xmp.emplace_back(s.payload.begin() + 29, s.payload.end());
    } else if (s.marker == 0xE2 && head.starts_with(std::string("ICC_PROFILE\0", 12))) {
      // The 12 identifier bytes are followed by a piece number and a piece count, so profile data
      // starts at byte 14. Pieces are joined in file order without looking at their numbers.
      out.icc.insert(out.icc.end(), s.payload.begin() + 14, s.payload.end());
    }
  }
  return out;
}

// Sets only the size and the pixels. No source profile is given, and the tests that use this image
// expect the engine's sRGB profile in the file.
pe::EngineImage engine_image(const Rgba& rgba) {
  pe::EngineImage image;
  image.width = rgba.width;
  image.height = rgba.height;
  image.pixels = rgba.pixels;
  return image;
}

}  // namespace

TEST(XmpRewrite, SizesOrientationAndCropValues) {
  // Source size first, then output size: both sides shrink by the factor 0.512.
  const pe::XmpResize resize{8000, 4000, 4096, 2048};
  struct Case {
    std::string name, in, out;
  };
  // Crop offsets are scaled: 1234 * 4096 / 8000 = 631.8 gives 632, and 1000 * 2048 / 4000 = 512.
  // Sizes are replaced, not scaled: a cropped width of 7000 becomes 4096, not 3584. A value that
  // is not a whole number from 0 up to the 32-bit limit makes the property go away, and an
  // attribute takes the space before it along.
  const Case cases[] = {
      {"full pano width as text", R"(<d GPano:FullPanoWidthPixels="8000"/>)",
       R"(<d GPano:FullPanoWidthPixels="4096"/>)"},
      {"crop left rounds to nearest", R"(<d GPano:CroppedAreaLeftPixels="1234"/>)",
       R"(<d GPano:CroppedAreaLeftPixels="632"/>)"},
      {"crop top halves truncate up", R"(<d GPano:CroppedAreaTopPixels='1000'/>)",
       R"(<d GPano:CroppedAreaTopPixels='512'/>)"},
      {"orientation becomes 1", R"(<d tiff:Orientation="6"/>)", R"(<d tiff:Orientation="1"/>)"},
      {"cropped width is the output width", R"(<d GPano:CroppedAreaImageWidthPixels="7000"/>)",
       R"(<d GPano:CroppedAreaImageWidthPixels="4096"/>)"},
      {"image length is the output height", R"(<d tiff:ImageLength="4000"/>)", R"(<d tiff:ImageLength="2048"/>)"},
      {"element form", "<GPano:FullPanoHeightPixels>4000</GPano:FullPanoHeightPixels>",
       "<GPano:FullPanoHeightPixels>2048</GPano:FullPanoHeightPixels>"},
      {"any prefix and letter case", R"(<d x:croppedarealeftpixels="8000"/>)",
       R"(<d x:croppedarealeftpixels="4096"/>)"},
      {"leading space and plus sign", R"(<d GPano:CroppedAreaLeftPixels=" +8000"/>)",
       R"(<d GPano:CroppedAreaLeftPixels="4096"/>)"},
      {"negative text removed", R"(<d a="1" GPano:CroppedAreaLeftPixels="-12"/>)", R"(<d a="1"/>)"},
      {"unit suffix removed", R"(<d GPano:CroppedAreaLeftPixels="12px" b="2"/>)", R"(<d b="2"/>)"},
      {"empty removed", R"(<d GPano:CroppedAreaTopPixels=""/>)", R"(<d/>)"},
      {"real number removed", "<r><GPano:FullPanoWidthPixels>12.5</GPano:FullPanoWidthPixels></r>", "<r></r>"},
      {"too large removed", R"(<d GPano:FullPanoWidthPixels="4294967296"/>)", R"(<d/>)"},
      {"other properties untouched", R"(<d GPano:ProjectionType="equirectangular" GPano:PoseHeadingDegrees="12.5"/>)",
       R"(<d GPano:ProjectionType="equirectangular" GPano:PoseHeadingDegrees="12.5"/>)"},
      {"comments and processing instructions kept", R"(<?xpacket begin="x"?><!-- tiff:Orientation="6" --><d/>)",
       R"(<?xpacket begin="x"?><!-- tiff:Orientation="6" --><d/>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(pe::rewrite_xmp_packet(c.in, resize), c.out) << c.name;
  // The local name is what follows the last colon or slash, in lower case. This lets the rewrite
  // match properties whatever prefix a file uses.
  EXPECT_EQ(pe::metadata_local_name("GPano:CroppedAreaLeftPixels"), "croppedarealeftpixels");
  EXPECT_EQ(pe::metadata_local_name("http://ns/x/Orientation"), "orientation");
}

TEST(JpegMetadata, CopiesExifGpsAndRewrittenXmpFromTheSource) {
  TempDir dir;
  // The source block is little-endian while the checks below read big-endian bytes, so values
  // copied without conversion would show up as wrong numbers.
  const bool le = true;
  const std::vector<ExifTag> gps = {rational_tag(le, 2, 52, 1), ascii_tag(1, "N")};
  // The Exif orientation is 1 although the first XMP packet says 6, so the two sources disagree on
  // purpose of the check for a width of 4096: a turned picture would be 2048 wide.
  const auto tiff = tiff_block(le, {ascii_tag(271, "Maker"), short_tag(le, 274, 1), ascii_tag(305, "Editor 1")},
                               {rational_tag(le, 33437, 28, 10), short_tag(le, 34855, 200)}, gps);
  const std::string xmp_a =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description GPano:FullPanoWidthPixels="8000" )"
      R"(GPano:CroppedAreaLeftPixels="1234" GPano:CroppedAreaTopPixels="1000" tiff:Orientation="6" )"
      R"(GPano:CroppedAreaImageWidthPixels="8000"/></rdf:RDF></x:xmpmeta>)";
  // A second packet with other property names shows that every packet is rewritten and not just
  // the first.
  const std::string xmp_b = R"(<x:xmpmeta><d exif:PixelXDimension="8000" exif:PixelYDimension="4000"/></x:xmpmeta>)";
  const auto source = dir.file("source.jpg");
  write_jpeg(source, solid(8000, 4000, 30, 60, 90), {exif_segment(tiff), xmp_segment(xmp_a), xmp_segment(xmp_b)}, 50);

  auto image = pe::decode_image_file(source, 4096);
  ASSERT_TRUE(image) << image.error().detail;
  ASSERT_EQ(image->width, 4096u);
  const auto out = dir.file("out.jpg");
  // The pixels come from the decoded image, while the tags and XMP are read again from the source
  // path.
  ASSERT_TRUE(pe::encode_image_file(out, source.string(), pe::OutputFormat::Jpeg, *image));

  const WrittenJpeg written = read_written(out);
  ASSERT_EQ(written.exif.size(), 1u);
  const auto exif = pe::parse_exif(written.exif[0]);
  ASSERT_TRUE(exif);
  EXPECT_EQ(text(*find(exif->primary, 271)), "Maker");
  EXPECT_EQ(text(*find(exif->primary, 305)), "Editor 1");
  EXPECT_EQ(find(exif->primary, 272), nullptr);  // no Model in the source
  EXPECT_EQ(number(*find(exif->primary, 274)), 1u);
  // The source block has no tags 256 and 257, so these sizes are added by the encoder and describe
  // the reduced picture.
  EXPECT_EQ(number(*find(exif->primary, 256)), 4096u);
  EXPECT_EQ(number(*find(exif->primary, 257)), 2048u);
  const auto* f_number = find(exif->exif, 33437);
  ASSERT_NE(f_number, nullptr);
  // The rational 28/10 stays unreduced and comes out as two big-endian 32-bit numbers.
  EXPECT_EQ(f_number->value, (std::vector<std::uint8_t>{0, 0, 0, 28, 0, 0, 0, 10}));
  EXPECT_EQ(number(*find(exif->exif, 34855)), 200u);
  // Tag 40961 is the colour space, where 1 means sRGB; 40962 and 40963 repeat the pixel size in
  // the Exif directory. None of the three was in the source.
  EXPECT_EQ(number(*find(exif->exif, 40961)), 1u);
  EXPECT_EQ(number(*find(exif->exif, 40962)), 4096u);
  EXPECT_EQ(number(*find(exif->exif, 40963)), 2048u);
  ASSERT_TRUE(exif->has_gps);
  ASSERT_EQ(exif->gps.size(), 2u);
  EXPECT_EQ(text(*find(exif->gps, 1)), "N");

  // Two packets went in and two must come out, in the same order, as the next lines rely on their
  // positions.
  ASSERT_EQ(written.xmp.size(), 2u);
  EXPECT_NE(written.xmp[0].find(R"(GPano:FullPanoWidthPixels="4096")"), std::string::npos);
  EXPECT_NE(written.xmp[0].find(R"(GPano:CroppedAreaLeftPixels="632")"), std::string::npos);
  EXPECT_NE(written.xmp[0].find(R"(GPano:CroppedAreaTopPixels="512")"), std::string::npos);
  EXPECT_NE(written.xmp[0].find(R"(tiff:Orientation="1")"), std::string::npos);
  EXPECT_NE(written.xmp[0].find(R"(GPano:CroppedAreaImageWidthPixels="4096")"), std::string::npos);
  EXPECT_NE(written.xmp[1].find(R"(exif:PixelXDimension="4096" exif:PixelYDimension="2048")"), std::string::npos);
  EXPECT_EQ(written.icc, pe::srgb_profile());
}

TEST(JpegMetadata, RotatedSourceRescalesAgainstItsOrientedSize) {
  TempDir dir;
  // Stored 400 x 200 with orientation 6: the oriented source is 200 x 400.
  const auto source = dir.file("rotated.jpg");
  // The XMP sizes describe the upright picture, 200 x 400, not the stored 400 x 200.
  write_jpeg(source, solid(400, 200, 10, 10, 10),
             {exif_segment(tiff_block(false, {short_tag(false, 274, 6)})),
              xmp_segment(R"(<d GPano:FullPanoWidthPixels="200" GPano:FullPanoHeightPixels="400"/>)")});
  // The longer upright side, 400, is reduced to 100, so the picture becomes 50 x 100.
  auto image = pe::decode_image_file(source, 100);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 50u);
  ASSERT_EQ(image->height, 100u);
  const auto out = dir.file("out.jpg");
  ASSERT_TRUE(pe::encode_image_file(out, source.string(), pe::OutputFormat::Jpeg, *image));
  const auto written = read_written(out);
  ASSERT_EQ(written.xmp.size(), 1u);
  // Scaling against the upright size gives 200 * 50 / 200 = 50 and 400 * 100 / 400 = 100. Against
  // the stored size a scaled value would come out as 25 or 200.
  EXPECT_EQ(written.xmp[0], R"(<d GPano:FullPanoWidthPixels="50" GPano:FullPanoHeightPixels="100"/>)");
  const auto exif = pe::parse_exif(written.exif.at(0));
  // The decode has already turned the pixels, so keeping 6 here would make a viewer turn them a
  // second time.
  EXPECT_EQ(number(*find(exif->primary, 274)), 1u);
  // Whatever the source said, the written pixels are upright.
  EXPECT_EQ(pe::exif_orientation(written.exif[0]), 1);
}

// The profile written into every file carries a fixed creation date, not the
// time the program started, so files made by two runs compare equal.
TEST(JpegMetadata, TheWrittenSrgbProfileCarriesAFixedDate) {
  const auto& profile = pe::srgb_profile();
  // An ICC header is 128 bytes long, so this also makes the byte range taken below valid.
  ASSERT_GE(profile.size(), 128u);
  // Bytes 24 to 35 of the header hold the creation time as six big-endian 16-bit numbers: year,
  // month, day, hour, minute, second. 0x07D0 is 2000, so the date is 1 January 2000 at midnight.
  const std::vector<std::uint8_t> date(profile.begin() + 24, profile.begin() + 36);
  EXPECT_EQ(date, (std::vector<std::uint8_t>{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pe::profile_space(profile), pe::ProfileSpace::Rgb) << "the stamped profile still opens";
}

TEST(JpegMetadata, WithoutASourceOnlyTheProfile) {
  TempDir dir;
  const auto out = dir.file("bare.jpg");
  // With no source path there is nothing to copy tags from, so even the size tags are left out.
  ASSERT_TRUE(pe::encode_image_file(out, std::nullopt, pe::OutputFormat::Jpeg, engine_image(solid(16, 8, 1, 2, 3))));
  const auto written = read_written(out);
  EXPECT_TRUE(written.exif.empty());
  EXPECT_TRUE(written.xmp.empty());
  EXPECT_EQ(written.icc, pe::srgb_profile());
  const Rgba pixels = read_jpeg(out);
  EXPECT_EQ(pixels.width, 16u);

  // 96 dpi in the JFIF header.
  const auto segments = read_jpeg_segments(out);
  ASSERT_FALSE(segments.empty());
  ASSERT_EQ(segments[0].marker, 0xE0);
  // The JFIF payload starts with a five-byte identifier and two version bytes, which puts the unit
  // at byte 7 and the horizontal density in bytes 8 and 9, high byte first: 0 * 256 + 96.
  EXPECT_EQ(segments[0].payload[7], 1);  // dots per inch
  EXPECT_EQ(segments[0].payload[8] << 8 | segments[0].payload[9], 96);
}

TEST(JpegMetadata, WideGamutSourceIsWrittenBackIntoItsProfile) {
  TempDir dir;
  const auto profile = wide_gamut_profile();
  const Rgba stored = solid(32, 32, 120, 160, 90);
  const auto source = dir.file("wide.png");
  write_png(source, stored, profile);
  auto image = pe::decode_image_file(source, 0);
  ASSERT_TRUE(image);
  // Shows that the decode really converted the colour. Otherwise the comparisons with 120 below
  // would hold without any conversion back.
  ASSERT_NE(image->pixels[0], 120);  // sRGB in memory

  const auto jpeg = dir.file("wide.jpg");
  ASSERT_TRUE(pe::encode_image_file(jpeg, source.string(), pe::OutputFormat::Jpeg, *image));
  const auto written = read_written(jpeg);
  EXPECT_EQ(written.icc, profile);
  const auto exif = pe::parse_exif(written.exif.at(0));
  // 0xFFFF tells readers to rely on the embedded profile and not to assume sRGB.
  EXPECT_EQ(number(*find(exif->exif, 40961)), 0xFFFFu);  // uncalibrated: not sRGB
  const Rgba back = read_jpeg(jpeg);
  // The colour has gone from the wide profile to sRGB and back and through JPEG coding, so 3 steps
  // are allowed. The PNG below is lossless and gets 1, for rounding alone.
  EXPECT_NEAR(back.pixels[0], 120, 3);
  EXPECT_NEAR(back.pixels[1], 160, 3);
  EXPECT_NEAR(back.pixels[2], 90, 3);

  const auto png = dir.file("wide-out.png");
  // No source path is given, yet the profile must still be written, which shows that it travels
  // inside the image.
  ASSERT_TRUE(pe::encode_image_file(png, std::nullopt, pe::OutputFormat::Png, *image));
  EXPECT_EQ(read_png_chunks(png).icc, profile);
  const Rgba png_back = read_png(png);
  EXPECT_NEAR(png_back.pixels[0], 120, 1);
  EXPECT_NEAR(png_back.pixels[1], 160, 1);
  EXPECT_NEAR(png_back.pixels[2], 90, 1);

  // A source whose profile is byte-identical to our sRGB profile counts as sRGB.
  const auto srgb_source = dir.file("srgb.png");
  write_png(srgb_source, stored, pe::srgb_profile());
  auto srgb_image = pe::decode_image_file(srgb_source, 0);
  ASSERT_TRUE(srgb_image);
  // Exact equality is right here, because sRGB input needs no conversion that could round.
  EXPECT_EQ(srgb_image->pixels, stored.pixels);
  const auto srgb_jpeg = dir.file("srgb.jpg");
  ASSERT_TRUE(pe::encode_image_file(srgb_jpeg, srgb_source.string(), pe::OutputFormat::Jpeg, *srgb_image));
  const auto srgb_exif = pe::parse_exif(read_written(srgb_jpeg).exif.at(0));
  // An embedded profile alone does not make a file uncalibrated; only one that differs from the
  // engine's sRGB profile does.
  EXPECT_EQ(number(*find(srgb_exif->exif, 40961)), 1u);
}

TEST(PngOutput, KeepsAlphaAndProfileButNoMetadata) {
  TempDir dir;
  const auto source = dir.file("source.jpg");
  // The source carries both Exif and XMP, so their absence from the PNG means they were left out
  // and not that there was nothing to copy.
  write_jpeg(source, solid(8, 8, 5, 5, 5),
             {exif_segment(tiff_block(true, {ascii_tag(271, "Maker")})), xmp_segment("<d tiff:Orientation=\"1\"/>")});
  const Rgba translucent = solid(8, 8, 200, 100, 50, 77);
  const auto out = dir.file("out.png");
  ASSERT_TRUE(pe::encode_image_file(out, source.string(), pe::OutputFormat::Png, engine_image(translucent)));
  const PngChunks chunks = read_png_chunks(out);
  EXPECT_TRUE(chunks.has_alpha);
  EXPECT_EQ(chunks.icc, pe::srgb_profile());
  EXPECT_FALSE(chunks.has_exif);
  EXPECT_FALSE(chunks.has_text);
  // PNG is lossless and the picture is already sRGB, so colour and the alpha of 77 must match
  // exactly.
  EXPECT_EQ(read_png(out).pixels, translucent.pixels);

  // The metadata source must still be readable, and the target stays untouched.
  const auto target = dir.file("untouched.png");
  // Gives the target four known bytes before the failing call.
  std::ofstream(target) << "keep";
  const auto failed =
      pe::encode_image_file(target, dir.file("missing.jpg").string(), pe::OutputFormat::Png, engine_image(translucent));
  ASSERT_FALSE(failed);
  // Still four bytes: the failure must come before the target is opened for writing or replaced.
  EXPECT_EQ(std::filesystem::file_size(target), 4u);
}

TEST(ExifParsing, BrokenOffsetsStayInsideTheBlock) {
  // An entry whose value points past the end is dropped; the rest is read.
  auto tiff = tiff_block(false, {ascii_tag(271, "A long maker name"), short_tag(false, 274, 3)});
  // The 8-byte header, the 2-byte entry count and the first entry's tag, type and count (8 bytes)
  // come first, and 3 more reach the low byte of its offset. The text is too long for the four
  // bytes inside the entry, so the entry holds an offset, now at least 240 and past the end of
  // this small block.
  tiff[8 + 2 + 8 + 3] = 0xF0;  // the Make value offset now points far outside
  const auto exif = pe::parse_exif(tiff);
  ASSERT_TRUE(exif);
  EXPECT_EQ(find(exif->primary, 271), nullptr);
  // The orientation fits inside its own entry, so the broken offset of its neighbour does not
  // affect it.
  EXPECT_EQ(pe::exif_orientation(tiff), 3);
  // Tries every shorter length, from an empty block to one byte missing, so the cut falls inside
  // each header, entry and value once. The results are ignored because some cuts may still parse.
  for (std::size_t cut = 0; cut < tiff.size(); ++cut) {
    (void)pe::parse_exif(std::span(tiff).first(cut));  // must not read out of bounds
  }
  // Here the offset of the first directory itself is broken. That leaves nothing to read, so the
  // whole parse fails, while a bad value offset costs one entry only. The largest 32-bit offset
  // also checks that adding to it does not wrap round to a valid place.
  EXPECT_FALSE(pe::parse_exif(std::vector<std::uint8_t>{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace metadata_cases
