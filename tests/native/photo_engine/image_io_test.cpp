// Decoding: orientation, scaling, formats, colour conversion, the probe and
// the messages of the decode entry points and their binding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <jpeglib.h>
#include <lcms2.h>

#include "fixtures.h"
#include "photo_engine/engine.h"
#include "photo_engine/image_io.h"
#include "photo_engine/codecs.h"
#include "photo_engine/color.h"
#include "photo_engine/photo_engine.h"
#include "photo_engine/source_file.h"

namespace image_io_cases {

using namespace photo_engine_test;
namespace pe = lumivora::photo_engine;

namespace {

using Colour = std::array<std::uint8_t, 3>;
// The four corner colours all differ, so each of the eight orientations gives its own arrangement
// of corners. Alpha is left out because near_colour looks at three channels only.
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// 32 x 16 stored pixels: red, green on top; blue, white below.
Rgba quadrants() {
  // solid sets alpha to 255 and the three-byte copies below leave it alone, so every pixel stays
  // opaque.
  Rgba image = solid(32, 16, 0, 0, 0);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      // Each quadrant is 16 x 8 pixels. Pixel (20, 3) has y below 8 and x of 16 or more, so it is
      // green.
      const Colour& c = y < 8 ? (x < 16 ? kRed : kGreen) : (x < 16 ? kBlue : kWhite);
      std::memcpy(image.pixels.data() + (y * 32 + x) * 4, c.data(), 3);
    }
  }
  return image;
}

::testing::AssertionResult near_colour(const std::uint8_t* pixel, const Colour& expected, int tolerance = 24) {
  // Stops at the first channel that is out of tolerance, but the message shows all three. Alpha is
  // not compared, so a test that cares about it checks it separately. The default of 24 leaves
  // room for lossy coding, and callers with flat or lossless pictures pass a smaller number.
  for (int c = 0; c < 3; ++c) {
    if (std::abs(pixel[c] - expected[c]) > tolerance) {
      return ::testing::AssertionFailure()
             << "got (" << int(pixel[0]) << "," << int(pixel[1]) << "," << int(pixel[2]) << ") expected ("
             << int(expected[0]) << "," << int(expected[1]) << "," << int(expected[2]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Copies the engine's image into the fixture type so that tests can look up pixels with at().
Rgba as_rgba(const pe::RgbaImage& image) { return {image.width, image.height, image.pixels}; }

}  // namespace

// Writes the same stored picture with each orientation tag and looks at the four corners after
// decoding. The probe and the decode are checked against the same expected size, so they cannot
// disagree about whether the sides are swapped.
TEST(Decode, AppliesAllEightOrientations) {
  struct Case {
    std::uint16_t orientation;
    std::uint32_t width, height;
    Colour top_left, top_right, bottom_left, bottom_right;
  };
  // Corners are listed as seen after turning. For orientation 6 the stored picture turns 90
  // degrees clockwise: stored bottom left (blue) arrives at top left and stored top left (red) at
  // top right. Orientations 5 to 8 swap the axes, so 32 x 16 becomes 16 x 32.
  const Case cases[] = {
      {1, 32, 16, kRed, kGreen, kBlue, kWhite}, {2, 32, 16, kGreen, kRed, kWhite, kBlue},
      {3, 32, 16, kWhite, kBlue, kGreen, kRed}, {4, 32, 16, kBlue, kWhite, kRed, kGreen},
      {5, 16, 32, kRed, kBlue, kGreen, kWhite}, {6, 16, 32, kBlue, kRed, kWhite, kGreen},
      {7, 16, 32, kWhite, kGreen, kBlue, kRed}, {8, 16, 32, kGreen, kWhite, kRed, kBlue},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    // Even orientations use a little-endian block and odd ones a big-endian block, so both the
    // turned and the unturned cases meet each byte order.
    const bool little = c.orientation % 2 == 0;  // both byte orders
    const auto path = dir.file("o" + std::to_string(c.orientation) + ".jpg");
    write_jpeg(path, quadrants(), {exif_segment(tiff_block(little, {short_tag(little, 274, c.orientation)}))});

    const auto size = pe::photo_engine_read_dimensions(path);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (pe::ImageSize{c.width, c.height}));

    // An edge of 4096 is far above 32 pixels, so no scaling mixes the colours at the corners.
    const auto decoded = pe::photo_engine_decode_proxy(path, 4096);
    ASSERT_TRUE(decoded) << decoded.error();
    const Rgba image = as_rgba(*decoded);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // Samples sit one pixel in from each corner, well inside a quadrant, whose shorter side is 8
    // pixels.
    EXPECT_TRUE(near_colour(image.at(1, 1), c.top_left));
    EXPECT_TRUE(near_colour(image.at(c.width - 2, 1), c.top_right));
    EXPECT_TRUE(near_colour(image.at(1, c.height - 2), c.bottom_left));
    EXPECT_TRUE(near_colour(image.at(c.width - 2, c.height - 2), c.bottom_right));
  }
}

TEST(Decode, OrientationTagForms) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::uint16_t expected;
  };
  // Builds a big-endian block whose only entry is tag 274 with count 1. The value bytes must
  // therefore be given in big-endian order, at the width of the chosen type.
  auto tag = [](std::uint16_t type, std::vector<std::uint8_t> value) {
    return tiff_block(false, {ExifTag{274, type, 1, std::move(value)}});
  };
  // The long holds 0x00010006, whose low half is 6. The signed short 0xFFFA is -6, which is no
  // orientation and gives 1. In the last two cases the second block says 8: it is used after a
  // zero in the first block, but not after a rational there, even though that rational is 6/1.
  const Case cases[] = {
      {"byte", {tag(1, {6, 0, 0, 0})}, 6},
      {"long keeps its low 16 bits", {tag(4, {0, 1, 0, 6})}, 6},
      {"signed short negative", {tag(8, {0xFF, 0xFA})}, 1},
      {"text is no orientation", {tiff_block(false, {ascii_tag(274, "6")})}, 1},
      {"nine counts as none", {tag(3, {0, 9})}, 1},
      {"zero lets the next block decide", {tag(3, {0, 0}), tag(3, {0, 8})}, 8},
      {"a rational ends the search", {tag(5, {0, 0, 0, 6, 0, 0, 0, 1}), tag(3, {0, 8})}, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<JpegSegment> segments;
    // Each block becomes its own segment, in list order, which is what makes "next block"
    // meaningful in the cases above.
    for (const auto& block : c.blocks) segments.push_back(exif_segment(block));
    // The same file name is written again for every case, so the file must be read before the loop
    // goes on.
    const auto path = dir.file("tag.jpg");
    write_jpeg(path, quadrants(), segments);
    const auto info = pe::read_source_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->orientation, c.expected);
  }
}

TEST(Decode, ScalesWithinTheEdgeAndNeverEnlarges) {
  struct Case {
    std::uint32_t width, height, max_edge, expected_width, expected_height;
  };
  // An edge of 0 means no limit from the caller, yet 16384 still caps the longer side, as it does
  // for an edge of 20000. The shorter side follows in proportion: 3000 x 4000 at 2048 gives 3000 *
  // 2048 / 4000 = 1536. For 10000 x 3 at 1000 the height works out at 0.3 and is held at 1, so no
  // side becomes empty.
  const Case cases[] = {
      {20000, 10000, 0, 16384, 8192}, {20000, 10000, 20000, 16384, 8192}, {8000, 4000, 2048, 2048, 1024},
      {1000, 500, 2048, 1000, 500},   {10000, 3, 1000, 1000, 1},          {3000, 4000, 2048, 1536, 2048},
  };
  for (const Case& c : cases) {
    const auto size = pe::fit_within_edge(c.width, c.height, c.max_edge);
    EXPECT_EQ(size.width, c.expected_width) << c.width << "x" << c.height << "@" << c.max_edge;
    EXPECT_EQ(size.height, c.expected_height) << c.width << "x" << c.height << "@" << c.max_edge;
  }

  TempDir dir;
  // 4000 x 3000 stored, orientation 6: 3000 x 4000, then 1536 x 2048.
  const auto rotated = dir.file("rotated.jpg");
  write_jpeg(rotated, solid(4000, 3000, 90, 140, 200), {exif_segment(tiff_block(true, {short_tag(true, 274, 6)}))}, 80);
  const auto proxy = pe::photo_engine_decode_proxy(rotated, 2048);
  ASSERT_TRUE(proxy) << proxy.error();
  // The edge limits the longer side after turning. The picture is one flat colour, so its first
  // pixel can stand for the whole result.
  EXPECT_EQ(proxy->width, 1536u);
  EXPECT_EQ(proxy->height, 2048u);
  EXPECT_TRUE(near_colour(proxy->pixels.data(), {90, 140, 200}, 3));

  // Within the edge the decoder's own pixels come back unchanged.
  Rgba noise = solid(300, 200, 0, 0, 0);
  // Fills the colour channels with a repeatable pattern and skips every fourth byte to keep alpha
  // at 255. With such busy content even slight resampling would change some bytes.
  for (std::size_t i = 0; i < noise.pixels.size(); ++i) {
    if (i % 4 != 3) noise.pixels[i] = static_cast<std::uint8_t>((i * 7919) % 251);
  }
  const auto small = dir.file("small.jpg");
  write_jpeg(small, noise);
  const auto decoded = pe::photo_engine_decode_proxy(small, 2048);
  ASSERT_TRUE(decoded);
  // JPEG is lossy, so the result is compared with what libjpeg itself reads from the file and not
  // with the pattern that was written.
  EXPECT_EQ(decoded->pixels, read_jpeg(small).pixels);
}

TEST(Decode, ReducesByAreaAverage) {
  TempDir dir;
  // Columns alternate black and white: any reduction by an even factor is grey.
  Rgba stripes = solid(640, 480, 0, 0, 0);
  // White goes into the odd columns only, three bytes at a time, so alpha stays 255.
  for (std::uint32_t y = 0; y < 480; ++y) {
    for (std::uint32_t x = 1; x < 640; x += 2) std::memset(stripes.pixels.data() + (y * 640 + x) * 4, 255, 3);
  }
  const auto path = dir.file("stripes.png");
  write_png(path, stripes);
  const auto thumb = pe::photo_engine_decode_proxy(path, 160);
  ASSERT_TRUE(thumb);
  ASSERT_EQ(thumb->width, 160u);
  ASSERT_EQ(thumb->height, 120u);
  // Going from 640 to 160 columns puts two black and two white columns into each output pixel: (0
  // + 255 + 0 + 255) / 4 = 127.5, hence 128 with a tolerance of 1. Picking single columns would
  // give 0 or 255 instead.
  for (std::size_t i = 0; i < thumb->pixels.size(); i += 4) {
    ASSERT_NEAR(thumb->pixels[i], 128, 1) << "pixel " << i / 4;
    ASSERT_EQ(thumb->pixels[i + 3], 255);
  }

  // A transparent pixel does not tint its neighbour.
  Rgba pair = solid(2, 1, 255, 0, 0, 0);
  // The second pixel becomes opaque blue beside a red pixel with alpha 0.
  std::memcpy(pair.pixels.data() + 4, std::array<std::uint8_t, 4>{0, 0, 255, 255}.data(), 4);
  const auto pair_path = dir.file("pair.png");
  write_png(pair_path, pair);
  const auto one = pe::photo_engine_decode_proxy(pair_path, 1);
  ASSERT_TRUE(one);
  // Colour has to be weighted by alpha. Red has weight 0, so the colour stays pure blue, while
  // alpha averages to (0 + 255) / 2 = 127.5, stored as 128. A plain average of the channels would
  // give a purple of about 128, 0, 128.
  EXPECT_EQ(std::vector<std::uint8_t>(one->pixels.begin(), one->pixels.end()),
            (std::vector<std::uint8_t>{0, 0, 255, 128}));
}

TEST(Decode, ReadsPngWebpAndHeic) {
  TempDir dir;
  Rgba image = quadrants();
  // Byte 3 is the alpha of the first pixel. The full comparison of pixels below then also shows
  // that alpha survives and that the colour under a low alpha is kept.
  image.pixels[3] = 10;  // one nearly transparent pixel
  const auto png = dir.file("in.png");
  const auto webp = dir.file("in.webp");
  const auto heic = dir.file("in.heic");
  write_png(png, image);
  write_webp(webp, image);
  // The HEIC file gets the opaque picture and is lossy, so it is checked by colour samples and not
  // byte for byte.
  write_heic(heic, quadrants());
  for (const auto& path : {png, webp}) {
    SCOPED_TRACE(path.string());
    const auto decoded = pe::photo_engine_decode_proxy(path, 4096);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, image.pixels);
  }
  const auto decoded = pe::photo_engine_decode_proxy(heic, 4096);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 32u);
  ASSERT_EQ(decoded->height, 16u);
  const Rgba out = as_rgba(*decoded);
  // The samples lie at least four pixels from every colour border, where lossy coding blends
  // neighbours the most.
  EXPECT_TRUE(near_colour(out.at(4, 4), kRed, 12));
  EXPECT_TRUE(near_colour(out.at(28, 4), kGreen, 12));
  EXPECT_TRUE(near_colour(out.at(4, 12), kBlue, 12));
  EXPECT_TRUE(near_colour(out.at(28, 12), kWhite, 12));
  EXPECT_EQ(out.at(4, 4)[3], 255);
  const auto size = pe::photo_engine_read_dimensions(heic);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (pe::ImageSize{32, 16}));
}

TEST(Decode, ConvertsEmbeddedProfilesToSrgb) {
  const auto profile = wide_gamut_profile();
  Rgba image = solid(8, 8, 120, 160, 90);
  TempDir dir;
  const auto png = dir.file("wide.png");
  const auto webp = dir.file("wide.webp");
  const auto heic = dir.file("wide.heic");
  write_png(png, image, profile);
  write_webp(webp, image, profile);
  write_heic(heic, image, profile);

  // What lcms2 itself makes of the colour, for comparison.
  cmsHPROFILE wide = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  // The expected colour comes from calling lcms2 directly on one pixel, so the engine's own
  // conversion code plays no part in it.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(wide, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  const std::uint8_t in[3] = {120, 160, 90};
  std::uint8_t expected[3] = {};
  cmsDoTransform(transform, in, expected, 1);
  // The handles are released before the first ASSERT that follows, since a failing ASSERT leaves
  // the test at once.
  cmsDeleteTransform(transform);
  cmsCloseProfile(wide);
  cmsCloseProfile(srgb);
  // Makes sure the profile really changes this colour. For the PNG and WebP files a tolerance of 1
  // on three channels allows a total difference of 3 at most, so a decode that ignored the profile
  // would fail below.
  ASSERT_GT(std::abs(expected[0] - 120) + std::abs(expected[1] - 160) + std::abs(expected[2] - 90), 6);

  // PNG and WebP may differ by rounding only, while HEIC also loses a little in its coding and
  // gets a tolerance of 6.
  for (const auto& [path, tolerance] : {std::pair{png, 1}, std::pair{webp, 1}, std::pair{heic, 6}}) {
    SCOPED_TRACE(path.string());
    // This function accepts edge 0 for a decode without a caller's limit, unlike
    // photo_engine_decode_proxy, which rejects it.
    const auto decoded = pe::decode_image_file(path, 0);
    ASSERT_TRUE(decoded) << decoded.error().detail;
    ASSERT_TRUE(decoded->source_profile);
    // The pixels are sRGB by now, but the image still carries the file's profile byte for byte.
    // The encoder needs it to write the picture back in its own colour space.
    EXPECT_EQ(*decoded->source_profile, profile);
    EXPECT_TRUE(near_colour(decoded->pixels.data(), {expected[0], expected[1], expected[2]}, tolerance));
  }

  // Without a profile the stored values are taken as sRGB.
  const auto plain = dir.file("plain.png");
  write_png(plain, image);
  const auto decoded = pe::decode_image_file(plain, 0);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->source_profile);
  EXPECT_EQ(decoded->pixels, image.pixels);
}

// A decode skips the transform from the engine's own sRGB profile, which is
// only right while that transform gives every RGBA value back unchanged.
TEST(Decode, OwnSrgbProfileNeedsNoTransform) {
  const auto converter = pe::ColorConverter::to_srgb(pe::srgb_profile(), pe::ColorConverter::Input::Rgba);
  ASSERT_TRUE(converter);
  // One buffer holds the 65,536 pixels that share a red value and is refilled for each of the 256
  // reds. This covers all 16.7 million colours without holding them in memory at once.
  std::vector<std::uint8_t> in(std::size_t{256} * 256 * 4), out(in.size());
  for (std::uint32_t red = 0; red < 256; ++red) {
    for (std::uint32_t i = 0; i < 256 * 256; ++i) {
      // The upper byte of i is green and the lower byte is blue. With red 2 and i 259 the pixel is
      // (2, 1, 3) with alpha (259 * 7 + 2) mod 256 = 23. Alpha varies within a slice, so a
      // converter that dropped or fixed it would be noticed.
      const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(i >> 8),
                                     static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7 + red)};
      std::memcpy(in.data() + std::size_t{i} * 4, pixel, 4);
    }
    converter->convert(in.data(), out.data(), 256 * 256);
    // ASSERT ends the test at the first red that differs, so a broken converter gives one report
    // and not 256.
    ASSERT_EQ(out, in) << "red " << red;
  }

  Rgba image = solid(8, 8, 120, 160, 90);
  // Byte 5 is the green of the second pixel, which makes the picture more than one flat colour.
  image.pixels[5] = 3;
  TempDir dir;
  const auto png = dir.file("srgb.png");
  write_png(png, image, pe::srgb_profile());
  const auto decoded = pe::decode_image_file(png, 0);
  ASSERT_TRUE(decoded) << decoded.error().detail;
  ASSERT_TRUE(decoded->source_profile);
  // Skipping the transform must not lose the profile: the image still reports that the file had
  // one.
  EXPECT_EQ(*decoded->source_profile, pe::srgb_profile());
  EXPECT_EQ(decoded->pixels, image.pixels);
}

// Checks the wording that callers show to users. The hint about libheif depends on the file
// extension, in either letter case, and appears even when the file is simply missing.
TEST(DecodeErrors, MessagesAndHeifHint) {
  TempDir dir;
  const auto missing_heic = dir.file("missing.HEIC");
  const auto missing_hif = dir.file("missing.hif");
  const auto missing_jpg = dir.file("missing.jpg");
  const std::string hint = " Make sure libheif and its HEVC decoder (libde265) are installed, then try again.";

  for (const auto& path : {missing_heic, missing_hif}) {
    const auto result = pe::photo_engine_decode_proxy(path, 64);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Could not decode the photo proxy: No such file")) << result.error();
    // substr(1) drops the space that joins the hint to the message, so only the sentence itself is
    // compared.
    EXPECT_TRUE(result.error().ends_with(hint.substr(1))) << result.error();
  }
  const auto jpg = pe::photo_engine_decode_proxy(missing_jpg, 64);
  ASSERT_FALSE(jpg);
  // Comparing the whole text also proves that a .jpg path gets no hint.
  EXPECT_EQ(jpg.error(), "Could not decode the photo proxy: No such file or directory");

  const auto probe = pe::photo_engine_read_dimensions(missing_jpg);
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), "Could not read the photo dimensions: No such file or directory");

  // The name says JPEG but the content does not, and the message shows that the content decides
  // the format.
  const auto garbage = dir.file("garbage.jpg");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is decoded.
  std::ofstream(garbage) << "not an image";
  const auto unknown = pe::photo_engine_decode_proxy(garbage, 64);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Could not decode the photo proxy: The file is not a JPEG, PNG, WebP or HEIF image");

  // A truncated JPEG header is the decoder's own failure, not a crash.
  const auto truncated = dir.file("truncated.jpg");
  // The length must be given because the bytes contain a zero. The APP0 segment announces 0x0010 =
  // 16 bytes, two of them the length itself, but only the four letters after it are there.
  std::ofstream(truncated, std::ios::binary).write("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
  const auto cut = pe::photo_engine_read_dimensions(truncated);
  ASSERT_FALSE(cut);
  // Only the prefix is fixed here, because the rest of the text comes from the decoder.
  EXPECT_TRUE(cut.error().starts_with("Could not read the photo dimensions: ")) << cut.error();
}

TEST(DecodeBinding, ChecksBeforeTheEngine) {
  // The path does not exist, so getting the edge message and not "No such file" shows that the
  // edge is checked before the file is opened. The values 0 and 4097 lie just outside the range.
  EXPECT_EQ(pe::photo_engine_decode_proxy("/nonexistent.jpg", 0).error(),
            "The photo proxy edge must be between 1 and 4096 pixels");
  EXPECT_EQ(pe::photo_engine_decode_proxy("/nonexistent.jpg", 4097).error(),
            "The photo proxy edge must be between 1 and 4096 pixels");
  // The length of 7 keeps the zero byte inside the string. Built from the literal alone, the path
  // would end after "a".
  EXPECT_EQ(pe::photo_engine_decode_proxy(std::string("a\0b.jpg", 7), 64).error(),
            "The source path contains an invalid null character");
  EXPECT_EQ(pe::photo_engine_read_dimensions(std::string("a\0b.jpg", 7)).error(),
            "The source path contains an invalid null character");

  TempDir dir;
  const auto path = dir.file("edge.png");
  // At 5000 pixels wide the picture is larger than both limits, so the decoded width must equal
  // the requested edge at 1 and at 4096.
  write_png(path, solid(5000, 2, 1, 2, 3));
  for (std::uint32_t edge : {1u, 4096u}) {
    const auto decoded = pe::photo_engine_decode_proxy(path, edge);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, edge);
    EXPECT_EQ(decoded->pixels.size(), std::size_t{decoded->width} * decoded->height * 4);
  }
}

TEST(DecodeEntryPoint, ArgumentsAndBuffers) {
  // The longest message expected in this buffer has 60 characters, so it fits with its closing
  // zero and can be compared whole.
  char error[64] = {};
  std::uint32_t w = 0, h = 0;
  std::uint8_t out[16] = {};
  // The C functions return 0 for failure and explain it in the error buffer. Each call here has
  // one null pointer among otherwise usable arguments.
  EXPECT_EQ(native_photo_decode_proxy(nullptr, 16, out, sizeof out, &w, &h, error, sizeof error), 0);
  EXPECT_STREQ(error, "The photo decoder received invalid proxy arguments");
  EXPECT_EQ(native_photo_probe_dimensions("x.jpg", nullptr, &h, error, sizeof error), 0);
  EXPECT_STREQ(error, "The photo decoder received invalid dimension-probe arguments");

  TempDir dir;
  const auto path = dir.file("p.png");
  write_png(path, solid(4, 4, 9, 9, 9));
  // The 4 x 4 picture needs 4 * 4 * 4 = 64 bytes and the buffer has 16.
  EXPECT_EQ(native_photo_decode_proxy(path.c_str(), 16, out, sizeof out, &w, &h, error, sizeof error), 0);
  EXPECT_STREQ(error, "The photo proxy output buffer is too small");

  // Messages are truncated to the buffer and always end with a zero byte.
  char tiny[8];
  // Filling the buffer with letters first means a missing closing zero would show up in the
  // comparison, as the memory holds no zero of its own.
  std::memset(tiny, 'x', sizeof tiny);
  EXPECT_EQ(native_photo_decode_proxy(path.c_str(), 16, out, sizeof out, &w, &h, tiny, sizeof tiny), 0);
  // Eight bytes hold seven characters and the zero.
  EXPECT_STREQ(tiny, "The pho");
  // No buffer: the status alone reports the failure.
  EXPECT_EQ(native_photo_decode_proxy(path.c_str(), 16, out, sizeof out, &w, &h, nullptr, 0), 0);
}

TEST(DecodeBinding, ErrorTextIsTrimmedDecodedAndFallsBack) {
  // Imitates a C error buffer: the text is followed by zeros up to a fixed 64 bytes, so the
  // function has to find the end by itself.
  auto text = [](std::string raw) {
    std::vector<char> buffer(raw.begin(), raw.end());
    buffer.resize(64, '\0');
    return pe::photo_engine_error_text(buffer, "fallback");
  };
  EXPECT_EQ(text("  \n spaced out \r\n"), "spaced out");
  EXPECT_EQ(text(""), "fallback");
  // Text that is empty after trimming counts as no text, so the caller never shows a blank
  // message.
  EXPECT_EQ(text(" \t\n"), "fallback");
  // 0xC3 starts a two-byte UTF-8 character, but a space follows, so that one byte is replaced by
  // U+FFFD and the rest is kept. The next case has the right second byte and passes unchanged.
  EXPECT_EQ(text("bad \xC3 byte"), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(text("caf\xC3\xA9"), "caf\xC3\xA9");
  // Reading stops at the first zero byte, so whatever follows it in the buffer never reaches the
  // message.
  EXPECT_EQ(text(std::string("cut\0after", 9)), "cut");
}

TEST(Decode, AdobeCmykJpegBecomesRgb) {
  // libjpeg writes CMYK with an Adobe marker; in that convention 255 is no ink.
  TempDir dir;
  const auto path = dir.file("cmyk.jpg");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  // libjpeg needs its error handler in place before the compressor is created, because creating it
  // can already report errors.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = 16;
  cinfo.image_height = 8;
  cinfo.input_components = 4;
  // The colour space has to be set before jpeg_set_defaults, which derives the file's colour space
  // and markers from it.
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row;
  // Taken the other way round, with 255 as full ink, the same bytes would mean full cyan and
  // black, so a decoder that misses the inversion gives a dark pixel and not red.
  for (int x = 0; x < 16; ++x) row.insert(row.end(), {255, 0, 0, 255});  // magenta and yellow ink: red
  // libjpeg advances next_scanline itself; the same row is passed for all 8 lines.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Closing flushes the last bytes to disk, so it has to come before the decode.
  std::fclose(file);

  const auto decoded = pe::photo_engine_decode_proxy(path, 64);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(near_colour(decoded->pixels.data(), kRed, 6));
  EXPECT_EQ(decoded->pixels[3], 255);
}

TEST(Decode, HeifRotationIsAppliedOnce) {
  // The container says "turn 90 degrees clockwise" and so does its Exif item:
  // the picture must turn once, not twice.
  TempDir dir;
  const auto path = dir.file("rotated.heic");
  write_heic(path, quadrants(), {}, 6);
  const auto size = pe::photo_engine_read_dimensions(path);
  ASSERT_TRUE(size) << size.error();
  // A second turn would bring the size back to 32 x 16, so this check alone already catches it.
  EXPECT_EQ(*size, (pe::ImageSize{16, 32}));
  const auto decoded = pe::photo_engine_decode_proxy(path, 4096);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, 16u);
  const Rgba image = as_rgba(*decoded);
  // After one clockwise turn each quadrant is 8 wide and 16 high. Blue at top left and red at top
  // right also rule out a turn in the wrong direction, which the size would not show.
  EXPECT_TRUE(near_colour(image.at(4, 4), kBlue, 16));
  EXPECT_TRUE(near_colour(image.at(12, 4), kRed, 16));
  EXPECT_TRUE(near_colour(image.at(4, 28), kWhite, 16));
  EXPECT_TRUE(near_colour(image.at(12, 28), kGreen, 16));
}

}  // namespace image_io_cases

namespace image_io_from_file_cases {

using namespace photo_engine_test;
namespace pe = lumivora::photo_engine;

namespace {

// Every row a decoder hands over, with the header it began with.
struct RecordedRows final : pe::RowSink {
  // begin sets width before any row arrives, and row relies on it to know how many bytes to copy.
  // The XMP packets are kept so that the header can be compared as well as the pixels.
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> xmp;
  void begin(const pe::SourceInfo& info, std::uint32_t row_width, std::uint32_t row_count, bool) override {
    width = row_width;
    height = row_count;
    xmp = info.metadata.xmp_packets;
  }
  // Copies width * 4 bytes onto the end, so bytes finally holds the whole picture in row order
  // without gaps.
  void row(const std::uint8_t* rgba) override { bytes.insert(bytes.end(), rgba, rgba + std::size_t{width} * 4); }
};

// Noise compresses badly, so the picture spans many of the reader's pieces;
// segments near the largest a segment may be, one saved (XMP) and two that
// the reader skips (APP13), cross the pieces' boundaries.
std::filesystem::path noisy_jpeg(const TempDir& dir, const char* name) {
  Rgba image = solid(1500, 1000, 0, 0, 0);
  // A fixed start value gives the same noise, and so the same file, on every run.
  std::uint32_t state = 7;
  // Each step wraps around in 32 bits, which is well defined for unsigned numbers, and only the
  // top byte is used. Alpha bytes get noise too, but a JPEG has no place for them.
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const auto path = dir.file(name);
  // A segment's two-byte length counts itself, so a payload can have at most 65533 bytes; 65000
  // comes close. One such segment stands before the XMP and one after it, so the reader has to
  // skip and save in turn.
  const JpegSegment skipped{0xED, std::vector<std::uint8_t>(65000, 7)};
  write_jpeg(path, image, {skipped, xmp_segment(std::string(60000, 'x')), skipped});
  return path;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(DecodeFromFile, GivesTheRowsAndHeaderOfTheInMemoryDecode) {
  TempDir dir;
  const auto whole = noisy_jpeg(dir, "whole.jpg");
  // A file cut short decodes as far as its data goes, the same both ways.
  const auto cut = dir.file("cut.jpg");
  auto bytes = file_bytes(whole);
  // Keeps the first 60 percent, so all the headers remain and the compressed data breaks off in
  // the middle.
  bytes.resize(bytes.size() * 3 / 5);
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Guards the purpose of the test: the file must be larger than 262144 bytes, or it might not
  // span several reads.
  ASSERT_GT(std::filesystem::file_size(whole), 4u * 64 * 1024);

  for (const auto& path : {whole, cut}) {
    // The edges run from a strong reduction to the full 1500 pixels, so the two paths are compared
    // at several scales.
    for (const std::uint32_t edge : {100u, 300u, 700u, 1500u}) {
      SCOPED_TRACE(path.filename().string() + " at " + std::to_string(edge));
      // The planner ignores the header and returns a fixed target in the picture's 3:2 shape, for
      // example 100 x 66 or 1500 x 1000, so both decodes aim at the same size.
      const pe::TargetPlanner plan = [&](const pe::SourceInfo&) { return pe::DecodeTarget{edge, edge * 2 / 3}; };
      const auto memory = file_bytes(path);
      RecordedRows from_memory, from_file;
      ASSERT_TRUE(pe::decode_jpeg(memory, plan, from_memory));
      auto file = pe::SourceFile::open(path.string());
      ASSERT_TRUE(file);
      ASSERT_TRUE(pe::decode_jpeg_file(*file, plan, from_file));
      EXPECT_EQ(from_file.width, from_memory.width);
      EXPECT_EQ(from_file.height, from_memory.height);
      // Comparing inside EXPECT_TRUE keeps a failure from printing millions of byte values.
      EXPECT_TRUE(from_file.bytes == from_memory.bytes);
      EXPECT_EQ(from_file.xmp, from_memory.xmp);
      // Without this count two empty lists would also compare equal and hide a lost XMP packet.
      ASSERT_EQ(from_file.xmp.size(), 1u);
    }
  }
}

TEST(DecodeFromFile, AFileThatShrinksWhileItIsReadFails) {
  TempDir dir;
  const auto path = noisy_jpeg(dir, "shrinks.jpg");
  auto file = pe::SourceFile::open(path.string());
  ASSERT_TRUE(file);
  // The order matters: the file is opened at full size and only then cut in half, so the data ends
  // earlier than it did at opening.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  RecordedRows rows;
  const pe::TargetPlanner plan = [](const pe::SourceInfo&) { return pe::DecodeTarget{1500, 1000}; };
  auto decoded = pe::decode_jpeg_file(*file, plan, rows);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().detail, "The file changed while it was read");
  // The same short file opened afresh is accepted, so only a change after opening is an error, not
  // missing data as such.
  auto shrunk = pe::decode_image_file(path.string(), 0);
  EXPECT_TRUE(shrunk) << "a file cut before it is opened decodes as far as it goes";
}

}  // namespace image_io_from_file_cases
