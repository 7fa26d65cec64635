// The render: decode, Auto plus manual adjustments, encode with metadata and
// profile; its messages; and the capability probe.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <libheif/heif.h>

#include "fixtures.h"
#include "photo_engine/auto_recipe.h"
#include "photo_engine/color.h"
#include "photo_engine/engine.h"
#include "photo_engine/exif.h"

namespace render_cases {

using namespace photo_engine_test;
namespace pe = lumivora::photo_engine;

namespace {

// Finds the Exif segment by its six-byte header, since XMP travels under the same 0xE1 marker, and
// returns the TIFF block behind it. An empty result means there is none; a header with nothing
// after it counts as none too.
std::vector<std::uint8_t> exif_of(const std::filesystem::path& jpeg) {
  for (const JpegSegment& s : read_jpeg_segments(jpeg)) {
    if (s.marker == 0xE1 && s.payload.size() > 6 && std::equal(s.payload.begin(), s.payload.begin() + 6, "Exif\0\0")) {
      return {s.payload.begin() + 6, s.payload.end()};
    }
  }
  return {};
}

// Binary mode leaves line endings untranslated, so two outputs can be compared byte for byte.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Joins the profile from its 0xE2 segments in file order, dropping the 14 bytes ahead of each
// piece: the ICC_PROFILE name with its null, the piece number and the piece count. It takes each
// 0xE2 segment to be such a piece, at least 14 bytes long.
std::vector<std::uint8_t> icc_of(const std::filesystem::path& jpeg) {
  std::vector<std::uint8_t> icc;
  for (const JpegSegment& s : read_jpeg_segments(jpeg)) {
    if (s.marker == 0xE2) icc.insert(icc.end(), s.payload.begin() + 14, s.payload.end());
  }
  return icc;
}

}  // namespace

TEST(Render, JpegAndPngWithMetadataAndProfile) {
  TempDir dir;
  const auto profile = wide_gamut_profile();
  const auto source = dir.file("source.jpg");
  // Tag 271 is the camera make and 274 the orientation. With the XMP and the profile added below,
  // this one source serves all three renders.
  const auto tiff = tiff_block(false, {ascii_tag(271, "Maker"), short_tag(false, 274, 8)});
  std::vector<JpegSegment> segments = {exif_segment(tiff), xmp_segment(R"(<d GPano:FullPanoWidthPixels="400"/>)")};
  for (const auto& s : icc_segments(profile)) segments.push_back(s);
  write_jpeg(source, solid(400, 200, 100, 120, 140), segments);

  PhotoEditAdjustments manual{};
  manual.brightness = 20;
  const auto jpeg = dir.file("out.jpg");
  // The limit of 100 applies to the longer side once the picture is upright: 400 / 100 = 4, so 200
  // x 400 becomes 50 x 100.
  const auto size = pe::photo_engine_render(source, source, jpeg, "jpg", 100, std::nullopt, manual);
  ASSERT_TRUE(size) << size.error();
  // Orientation 8 turns 400 x 200 into 200 x 400, then the edge halves it.
  EXPECT_EQ(*size, (pe::ImageSize{50, 100}));
  const Rgba written = read_jpeg(jpeg);
  EXPECT_EQ(written.width, 50u);
  EXPECT_GT(written.pixels[0], 100 + 5);  // brighter than the source
  EXPECT_EQ(icc_of(jpeg), profile);
  const auto exif = pe::parse_exif(exif_of(jpeg));
  ASSERT_TRUE(exif);
  // The pixels are already turned, so the tag must say 1; a copied 8 would make viewers turn the
  // picture a second time.
  EXPECT_EQ(pe::exif_orientation(exif_of(jpeg)), 1);
  // Resetting the orientation must not cost the other tags: the make still has to be in the
  // primary directory.
  bool has_make = false;
  for (const auto& e : exif->primary) has_make |= e.tag == 271;
  EXPECT_TRUE(has_make);

  const auto png = dir.file("out.png");
  // A limit of 0 keeps the full size. The metadata source is passed again, yet the PNG takes the
  // profile alone.
  const auto png_size = pe::photo_engine_render(source, source, png, "png", 0, std::nullopt, manual);
  ASSERT_TRUE(png_size) << png_size.error();
  EXPECT_EQ(*png_size, (pe::ImageSize{200, 400}));
  const PngChunks chunks = read_png_chunks(png);
  EXPECT_EQ(chunks.icc, profile);
  EXPECT_FALSE(chunks.has_exif);
  EXPECT_FALSE(chunks.has_text);

  // Without a metadata source the JPEG has its profile and no Exif at all.
  const auto bare = dir.file("bare.jpeg");
  ASSERT_TRUE(pe::photo_engine_render(source, std::nullopt, bare, "jpeg", 64, std::nullopt, manual));
  EXPECT_TRUE(exif_of(bare).empty());
  EXPECT_EQ(icc_of(bare), profile);
}

TEST(Render, AutoRecipeIsAppliedWithManualRefinements) {
  TempDir dir;
  const auto source = dir.file("dark.png");
  write_png(source, solid(64, 32, 40, 40, 40));
  // The recipe is worked out from a decoded proxy of the photo; the renders then receive it next
  // to the manual values.
  const auto proxy = pe::photo_engine_decode_proxy(source, 2048);
  ASSERT_TRUE(proxy);
  const auto recipe = pe::windows_auto_analyze(proxy->pixels, proxy->width, proxy->height, 2048);
  ASSERT_TRUE(recipe);
  const auto plain = dir.file("plain.png");
  const auto automatic = dir.file("auto.png");
  const auto darker = dir.file("darker.png");
  PhotoEditAdjustments none{}, minus{};
  minus.exposure = -1;
  ASSERT_TRUE(pe::photo_engine_render(source, std::nullopt, plain, "png", 0, std::nullopt, none));
  ASSERT_TRUE(pe::photo_engine_render(source, std::nullopt, automatic, "png", 0, *recipe, none));
  ASSERT_TRUE(pe::photo_engine_render(source, std::nullopt, darker, "png", 0, *recipe, minus));
  // The photo is one flat grey and PNG is lossless, so the first red byte speaks for the whole
  // picture and the plain render can be held to exactly 40. It is the control: what lifts the
  // second render above 60 is the recipe, and the third must fall below the second because
  // exposure -1 acts on top of it.
  const int plain_level = read_png(plain).pixels[0];
  const int auto_level = read_png(automatic).pixels[0];
  const int darker_level = read_png(darker).pixels[0];
  EXPECT_EQ(plain_level, 40);
  EXPECT_GT(auto_level, 60);
  EXPECT_LT(darker_level, auto_level);
}

TEST(Render, StepsOnPixelsInMemoryGiveTheRendersBytes) {
  TempDir dir;
  // Every colour through the engine's sRGB PNG comes back as it was written.
  Rgba every{4096, 4096, std::vector<std::uint8_t>(std::size_t{4096} * 4096 * 4)};
  // 4096 x 4096 is 2^24 pixels, one for each 24-bit colour: the index is split into red, green and
  // blue, lowest byte first. Alpha is index * 7 modulo 256, which passes through all 256 values as
  // 7 is odd. Index 0x010203 gives 3, 2, 1 and alpha 21.
  for (std::uint32_t i = 0; i < 4096u * 4096u; ++i) {
    std::uint8_t* p = every.pixels.data() + std::size_t{i} * 4;
    p[0] = std::uint8_t(i), p[1] = std::uint8_t(i >> 8), p[2] = std::uint8_t(i >> 16), p[3] = std::uint8_t(i * 7);
  }
  const auto colours = dir.file("colours.png");
  ASSERT_TRUE(pe::photo_engine_write_png(colours, {every.width, every.height, every.pixels}));
  // Edge 0 decodes at full size; resampling would mix neighbouring colours and break the
  // comparison.
  const auto read = pe::photo_engine_decode_image(colours, 0);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->pixels == every.pixels);

  // Which sources take the steps in memory.
  const auto plain = dir.file("plain.jpg"), srgb = dir.file("srgb.jpg"), wide = dir.file("wide.jpg");
  Rgba scene = solid(300, 150, 90, 140, 200);
  // Red is the pixel number * 31 modulo 251, so the resize and the adjustments have detail to work
  // on: pixel 9 has i = 36 and gets 279 % 251 = 28.
  for (std::size_t i = 0; i < scene.pixels.size(); i += 4) scene.pixels[i] = std::uint8_t(i * 31 / 4 % 251);
  write_jpeg(plain, scene);
  write_jpeg(srgb, scene, icc_segments(pe::srgb_profile()));
  write_jpeg(wide, scene, icc_segments(wide_gamut_profile()));
  // A file with no profile counts as sRGB, just like one that embeds the sRGB profile.
  for (auto [file, expected] : {std::pair{plain, true}, {srgb, true}, {wide, false}}) {
    const auto probed = pe::photo_engine_probe_srgb(file);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(*probed, expected) << file;
  }

  // Steps that change nothing leave the render's bytes; a failing one ends
  // the render with its message and writes nothing.
  PhotoEditAdjustments manual{};
  manual.exposure = 0.6, manual.contrast = -20, manual.definition = 30;
  int seen = 0;
  // Counts a call only if the span has the output size: 300 x 150 limited to 200 gives 200 x 100,
  // or 80000 bytes. The condition adds 1 or 0, so a step run at another size shows up as a low
  // count at the end.
  const pe::PixelStep look = [&](pe::PixelSpan p) -> std::expected<void, std::string> {
    seen += p.width == 200 && p.height == 100 && p.bytes.size() == 200u * 100 * 4;
    return {};
  };
  for (const std::string format : {"jpeg", "png"}) {
    const auto rendered = dir.file("rendered." + format), stepped = dir.file("stepped." + format);
    ASSERT_TRUE(pe::photo_engine_render(plain, plain, rendered, format, 200, std::nullopt, manual));
    ASSERT_TRUE(
        pe::photo_engine_render_with_steps(plain, plain, stepped, format, 200, std::nullopt, manual, look, look));
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(read_bytes(rendered) == read_bytes(stepped)) << format;
  }
  // Two formats with two steps each.
  EXPECT_EQ(seen, 4);
  const auto refused = dir.file("refused.jpg");
  // Goes into the second slot with the first left empty, so an absent step must not stop the
  // render before it gets here.
  const pe::PixelStep refuse = [](pe::PixelSpan) -> std::expected<void, std::string> {
    return std::unexpected(std::string("The layer can't be drawn"));
  };
  const auto failed =
      pe::photo_engine_render_with_steps(plain, plain, refused, "jpeg", 0, std::nullopt, manual, {}, refuse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "The layer can't be drawn");
  EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST(Render, MessagesOfTheBindingAndTheEngine) {
  TempDir dir;
  const auto source = dir.file("s.png");
  write_png(source, solid(8, 8, 1, 2, 3));
  const auto out = dir.file("o.jpg");
  const PhotoEditAdjustments none{};
  // Format names are case-sensitive: "jpg" works, "JPG" doesn't.
  EXPECT_EQ(pe::photo_engine_render(source, std::nullopt, out, "JPG", 0, std::nullopt, none).error(),
            "The photo engine supports JPEG and PNG output");
  // The explicit length 2 keeps the null inside the string; built from the literal alone, the
  // string would end before it.
  EXPECT_EQ(pe::photo_engine_render(std::string("s\0", 2), std::nullopt, out, "jpg", 0, std::nullopt, none).error(),
            "The source path contains an invalid null character");
  EXPECT_EQ(pe::photo_engine_render(source, std::string("m\0", 2), out, "jpg", 0, std::nullopt, none).error(),
            "The metadata source path contains an invalid null character");
  EXPECT_EQ(pe::photo_engine_render(source, std::nullopt, std::string("d\0", 2), "jpg", 0, std::nullopt, none).error(),
            "The destination path contains an invalid null character");
  EXPECT_EQ(pe::photo_engine_render(source, std::nullopt, out, "jpg", 0, std::string("{}"), none).error(),
            "This Auto recipe belongs to a different photo engine; re-analyze it on this device");

  char error[256] = {};
  std::uint32_t w = 0, h = 0;
  // Calls the C interface, which returns 1 or 0 and puts its message in a buffer. Clearing the
  // buffer first keeps an earlier message from satisfying the next check.
  auto render = [&](const PhotoEditAdjustments& a, std::int32_t format, std::int32_t backend) {
    std::fill(std::begin(error), std::end(error), '\0');
    return native_photo_render(source.c_str(), nullptr, out.c_str(), format, 0, &a, backend, &w, &h, error,
                               sizeof error);
  };
  // The unary plus turns each lambda into a function pointer, giving the list one element type.
  // Each change spoils one field of a zeroed record. NaN needs its own case because it compares
  // false with both ends of a range, so a test for too low or too high lets it through.
  for (auto change :
       {+[](PhotoEditAdjustments& a) { a.exposure = 4.5; }, +[](PhotoEditAdjustments& a) { a.blackPoint = -1; },
        +[](PhotoEditAdjustments& a) { a.saturation = std::nan(""); }}) {
    PhotoEditAdjustments bad{};
    change(bad);
    EXPECT_EQ(render(bad, 1, 0), 0);
    EXPECT_STREQ(error, "The photo engine received invalid render arguments");
  }
  EXPECT_EQ(render(none, 3, 0), 0);
  EXPECT_STREQ(error, "The photo engine received invalid render arguments");
  EXPECT_EQ(render(none, 1, 4), 0);
  EXPECT_STREQ(error, "The photo engine received invalid render arguments");
  // No GPU in this build: the explicit GPU backends are unavailable, automatic and CPU work.
  for (std::int32_t backend : {1, 2}) {
    EXPECT_EQ(render(none, 1, backend), 0);
    EXPECT_STREQ(error, "The requested photo adjustment backend is unavailable");
  }
  for (std::int32_t backend : {0, 3}) EXPECT_EQ(render(none, 2, backend), 1) << error;

  const auto heic = pe::photo_engine_render(dir.file("gone.heic"), std::nullopt, out, "jpg", 0, std::nullopt, none);
  // Nothing exists at the path, so the closing advice can't come from the file's contents. The
  // text between opening and advice is left unchecked.
  ASSERT_FALSE(heic);
  EXPECT_TRUE(heic.error().starts_with("The photo engine could not decode the source photo: ")) << heic.error();
  EXPECT_TRUE(heic.error().ends_with("then try again.")) << heic.error();

  // An encode failure names the encoder, never the HEIF hint.
  const auto unwritable =
      pe::photo_engine_render(source, std::nullopt, dir.file("no/such/dir.heic.jpg"), "jpg", 0, std::nullopt, none);
  ASSERT_FALSE(unwritable);
  // The parent folder is missing, so the system's own error text follows the prefix. Matching the
  // whole message proves that ".heic" in the output name adds no advice.
  EXPECT_EQ(unwritable.error(), "The photo engine could not encode the edited photo: No such file or directory");
}

TEST(Capabilities, ReportsWhatThisBuildHas) {
  const auto caps = pe::photo_engine_probe();
  ASSERT_TRUE(caps) << caps.error();
  EXPECT_EQ(caps->maxTextureEdge, 16384u);
  EXPECT_TRUE(caps->imagingFactory);
  EXPECT_TRUE(caps->cpuRenderer);
  EXPECT_TRUE(caps->srgbColorContext);
  EXPECT_TRUE(caps->jpegDecoder && caps->pngDecoder && caps->jpegOrPngDecoder && caps->webpDecoder);
  // Asking libheif at run time lets the test hold with or without an HEVC decoder.
  EXPECT_EQ(caps->heifContainerAvailable, heif_have_decoder_for_format(heif_compression_HEVC) != 0);
  EXPECT_EQ(caps->heicAvailable, caps->heifContainerAvailable && caps->hevcDecoderAvailable);
  for (bool gpu : {caps->gpuAdjust, caps->gpuAdjustHardware, caps->gpuAdjustWarp, caps->direct2dInterop,
                   caps->gpuTangent, caps->gpuTangentHardware, caps->gpuTangentWarp}) {
    EXPECT_FALSE(gpu);
  }

  NativePhotoCapabilities record{};
  char error[128] = {};
  ASSERT_EQ(native_photo_capabilities(&record, error, sizeof error), 1);
  EXPECT_EQ(record.version, 1u);
  EXPECT_EQ(record.reserved, 0u);
  // Masking limits the check to these two flags, as others may vary with the installed decoders.
  EXPECT_EQ(record.flags & (NATIVE_PHOTO_CAP_IMAGING_FACTORY | NATIVE_PHOTO_CAP_CPU_RENDERER),
            NATIVE_PHOTO_CAP_IMAGING_FACTORY | NATIVE_PHOTO_CAP_CPU_RENDERER);
  EXPECT_EQ(native_photo_capabilities(nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "The photo capability destination is null");
}

}  // namespace render_cases
