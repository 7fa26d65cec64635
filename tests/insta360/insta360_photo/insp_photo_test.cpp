// Insta360 photo files: their stitched size and capture facts, and the whole
// stitch from file to levelled panorama JPEG with the camera's metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixtures.h"
#include "insp_fixture.h"
#include "insta360_photo/insp_photo.h"
#include "library/capture_metadata.h"
#include "library/panorama_classification.h"
#include "insta360_photo/panorama_jpeg.h"
#include "test_support.h"

namespace insp_photo_cases {

namespace {

using namespace lumivora::insta360_photo;
using namespace insp_fixture;
using lumivora::video::testing::TempDir;
namespace video = lumivora::video;

// A JPEG start with a frame header of the given size and no picture data.
std::vector<std::uint8_t> frame_header_only(std::uint32_t width, std::uint32_t height) {
  // Start of image, a 4-byte APP0 segment, then a baseline frame header of length 11 with 8-bit
  // samples. Height comes before width, both big-endian, so each must fit in 16 bits.
  std::vector<std::uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xFF, 0xC0, 0, 11, 8};
  b.insert(b.end(), {std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8), std::uint8_t(width)});
  b.insert(b.end(), {1, 1, 0x11, 0});
  return b;
}

// Returns the failure message, or an empty string when the stitch succeeds. A success leaves
// out.jpg behind, and the caller must remove it before the next call, or the check that a failure
// leaves nothing would trip over the old file.
std::string stitch_error(const std::vector<std::uint8_t>& file, const TempDir& dir) {
  video::testing::write_file(dir / "bad.insp", file);
  auto done = insta360_stitch_photo((dir / "bad.insp").string(), (dir / "out.jpg").string());
  if (done) return "";
  EXPECT_FALSE(std::filesystem::exists(dir / "out.jpg")) << "nothing is left at the destination";
  return done.error().message();
}

TEST(InspPhoto, StitchedSizeFromTheFrameHeader) {
  TempDir dir;
  const struct {
    // An ordinary size is kept, 20000 x 10000 is held to 16384 x 8192, and the odd width 5761
    // comes down to 5760, twice the height.
    std::uint32_t width, height;
    PictureSize expected;
  } cases[] = {{11968, 5984, {11968, 5984}}, {20000, 10000, {16384, 8192}}, {5761, 2880, {5760, 2880}}};
  for (const auto& c : cases) {
    video::testing::write_file(dir / "a.insp", frame_header_only(c.width, c.height));
    auto size = insta360_stitched_size((dir / "a.insp").string());
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, c.expected) << c.width;
  }
  // A well-formed header is not enough: a 1 x 1 picture gets the same error as a file that is no
  // JPEG at all. For a missing file just the failure is checked, not its wording.
  video::testing::write_file(dir / "one.insp", frame_header_only(1, 1));
  EXPECT_EQ(insta360_stitched_size((dir / "one.insp").string()).error(), kInspUnreadable);
  video::testing::write_file(dir / "text.insp", video::testing::text("not a jpeg"));
  EXPECT_EQ(insta360_stitched_size((dir / "text.insp").string()).error(), kInspUnreadable);
  EXPECT_FALSE(insta360_stitched_size((dir / "missing.insp").string()));
}

TEST(InspPhoto, CaptureFacts) {
  TempDir dir;
  struct Case {
    const char* name;
    InspOptions options;
    InspCaptureFacts expected;
  };
  // The stored bracket index counts from 0 and the reported shot from 1, so index 2 of 3 is shot
  // 3. A merged photo reports no shot even though it has an index, a count of 0 is reported as no
  // count, and blanks around the group name are trimmed. In mode 7 the index is ignored.
  const std::vector<Case> cases = {
      {"merged HDR", {.capture_mode = 4, .bracket_index = 1, .merged = 1}, {"HDR", "merged"}},
      {"bracket shot",
       {.capture_mode = 28, .bracket_index = 2, .bracket_count = 3, .bracket_group = "  set 7 \t"},
       {"Exposure bracket", "bracket", 3, 3, "set 7"}},
      {"bracket without a count",
       {.capture_mode = 10, .bracket_index = 0, .bracket_count = 0},
       {"Night shot", "bracket", 1, std::nullopt, std::nullopt}},
      {"mode without bracket", {.capture_mode = 7, .bracket_index = 4}, {"Burst"}},
      {"unknown mode", {.capture_mode = 99}, {"Photo"}},
      {"no capture message", {}, {"Photo"}},
  };
  for (const auto& c : cases) {
    InspOptions o = c.options;
    // Only the trailer matters here, so the smallest useful picture keeps the loop quick.
    o.lenses.tile = 16;
    write_insp(dir / "p.insp", o);
    auto facts = read_insp_capture_facts((dir / "p.insp").string());
    ASSERT_TRUE(facts) << c.name;
    EXPECT_EQ(facts->capture_mode, c.expected.capture_mode) << c.name;
    EXPECT_EQ(facts->hdr, c.expected.hdr) << c.name;
    EXPECT_EQ(facts->bracket_shot, c.expected.bracket_shot) << c.name;
    EXPECT_EQ(facts->bracket_shots, c.expected.bracket_shots) << c.name;
    EXPECT_EQ(facts->bracket_group, c.expected.bracket_group) << c.name;
  }
  // Without a trailer the result is empty, unlike a trailer without a capture message, which still
  // yields "Photo".
  write_insp(dir / "plain.insp", {.lenses = {.tile = 16}, .trailer = false});
  EXPECT_FALSE(read_insp_capture_facts((dir / "plain.insp").string()));
}

TEST(InspPhoto, StitchedFileShowsTheSceneWithTheCamerasMetadata) {
  TempDir dir;
  write_insp(dir / "IMG_1.insp", {.lenses = {.tile = 400}});
  // The panorama takes the size of the source picture: two 400-pixel tiles side by side give 800 x
  // 400.
  ASSERT_EQ(insta360_stitched_size((dir / "IMG_1.insp").string()), (PictureSize{800, 400}));
  const auto out = dir / "IMG_1.jpg";
  auto done = insta360_stitch_photo((dir / "IMG_1.insp").string(), out.string());
  ASSERT_TRUE(done) << done.error();

  const auto stitched = decode_jpeg_file(out);
  ASSERT_EQ(stitched.width, 800u);
  ASSERT_EQ(stitched.height, 400u);
  // Compares the whole picture, including the seams between the lenses. The limit of 1.5 levels
  // leaves room for two rounds of JPEG compression and for resampling.
  EXPECT_LT(mean_abs_difference(stitched, render_equirect_truth(800, 400), [](auto, auto) { return true; }), 1.5);

  // Our readers: a full 360 panorama of its own size, the camera's Exif.
  const auto classified = lumivora::library::read_panorama_metadata(out.string(), 800, 400);
  EXPECT_EQ(classified.kind, lumivora::models::PhotoKind::sphere360);
  // Checking the source as well as the kind makes sure the answer came from the metadata in the
  // file.
  EXPECT_EQ(classified.source, lumivora::models::ClassificationSource::metadata);
  const auto exif = lumivora::library::read_exif_capture_metadata(out.string());
  EXPECT_EQ(exif.camera_make, "Insta360");
  EXPECT_EQ(exif.camera_model, "X3");
  EXPECT_TRUE(lumivora::library::read_capture_time(out.string()).has_value());
  const auto bytes = video::testing::read_file(out);
  const auto segments = lumivora::panorama_jpeg::read_jpeg_metadata_segments(bytes);
  const auto source_segments =
      lumivora::panorama_jpeg::read_jpeg_metadata_segments(video::testing::read_file(dir / "IMG_1.insp"));
  ASSERT_EQ(segments.icc_segments.size(), 1u);
  // The profile is compared as raw segments with the source file's, so it has to be carried over
  // byte for byte.
  EXPECT_EQ(segments.icc_segments, source_segments.icc_segments);
  EXPECT_EQ(segments.exif, source_segments.exif);  // the thumbnail link already cut in both

  // An independent reader sees the same.
  const auto tags = video::testing::run(
      "exiftool -s -s -s -XMP-GPano:ProjectionType -XMP-GPano:FullPanoWidthPixels "
      "-XMP-GPano:CroppedAreaImageHeightPixels -XMP-GPano:StitchingSoftware "
      "-EXIF:Make -EXIF:Model -ICC_Profile:ProfileClass '" +
      out.string() + "'");
  // Three -s options make exiftool print bare values, one per line in the order asked for, so the
  // order of the tags above and of this string must stay in step. The tool has to be installed for
  // the test to pass.
  EXPECT_EQ(tags, "equirectangular\n800\n400\nLumivora\nInsta360\nX3\nDisplay Device Profile\n");
}

TEST(InspPhoto, LevelledFromTheMotionSensorAndTurnedByTheCameraHeading) {
  TempDir dir;
  const auto tilt = video::mat_mul(video::rotation_x(0.35), video::rotation_z(-0.2));
  const LensSetup lenses{.tile = 300};
  // Writes, stitches and decodes one variant, always with the same lenses so that the results
  // share the 600 x 300 size. EXPECT is used because ASSERT can't return from a lambda that yields
  // a picture.
  auto stitched = [&](InspOptions o) {
    o.lenses = lenses;
    write_insp(dir / "t.insp", o);
    auto done = insta360_stitch_photo((dir / "t.insp").string(), (dir / "t.jpg").string());
    EXPECT_TRUE(done) << (done ? "" : done.error().message());
    return decode_jpeg_file(dir / "t.jpg");
  };
  const auto everywhere = [](auto, auto) { return true; };
  // Bands look the same under any heading, so this one untilted picture is the right answer for
  // every levelled output, and the comparison measures levelling alone.
  const auto bands = render_equirect_truth(600, 300, banded_scene_rgb);

  // The same crooked picture is stitched three times: with a motion record, with the record but
  // another camera model, and with no record. Only the first may come out level; the other two
  // must miss by more than 15 levels, which also proves that the tilt is large enough to be
  // noticed.
  const double levelled =
      mean_abs_difference(stitched({.scene = banded_scene_rgb, .tilt = tilt, .imu = true}), bands, everywhere);
  const double unsupported = mean_abs_difference(
      stitched({.scene = banded_scene_rgb, .tilt = tilt, .camera_model = "Insta360 ONE X2", .imu = true}), bands,
      everywhere);
  const double no_record = mean_abs_difference(stitched({.scene = banded_scene_rgb, .tilt = tilt}), bands, everywhere);
  EXPECT_LT(levelled, 1.5);
  EXPECT_GT(unsupported, 15.0);
  EXPECT_GT(no_record, 15.0);

  // Field 210: a camera turned by 0.6 rad about its vertical axis turns the output back.
  const float c = std::cos(0.6f), s = std::sin(0.6f);
  // The orientation turns about its third axis, while the panorama's vertical is y, hence
  // rotation_y in the expected picture. The fisheye picture itself isn't turned, so any rotation
  // in the output comes from field 210.
  const auto turned = stitched({.orientation = std::array<float, 9>{c, -s, 0, s, c, 0, 0, 0, 1}});
  EXPECT_LT(
      mean_abs_difference(turned, render_equirect_truth(600, 300, scene_rgb, video::rotation_y(-0.6)), everywhere),
      1.5);
  // The same turn with rows that are not unit length: no heading.
  const float k = 1.1f;
  // All nine values are scaled by 1.1, so the rows are still perpendicular but 1.1 long. The
  // matrix is then ignored, and the output must match the unturned scene.
  const auto skewed = stitched({.orientation = std::array<float, 9>{k * c, -k * s, 0, k * s, k * c, 0, 0, 0, k}});
  EXPECT_LT(mean_abs_difference(skewed, render_equirect_truth(600, 300), everywhere), 1.5);
}

TEST(InspPhoto, LevelRotationTakesUpOntoGravityWithoutHeading) {
  // Covers a level camera, one exactly upside down (where the turn axis is not determined by the
  // two directions), two general tilts and one with gravity along the viewing axis.
  const video::Vec3 cases[] = {{0, -1, 0}, {0, 1, 0}, {0.3, -0.9, 0.1}, {-0.8, 0.1, 0.55}, {0, 0, 1}};
  for (video::Vec3 g : cases) {
    g = video::scaled(g, 1 / video::norm(g));
    const auto L = level_rotation_from_gravity(g);
    const auto up = video::mat_apply(L, {0, -1, 0});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(up[i], g[i], 1e-12);
    // Which entry shows the absence of heading depends on the tilt. For g = (0, 0, 1), L[7] has
    // size 1, which forces L[6] to 0 under any heading, so testing it would prove nothing and L[2]
    // is tested instead.
    EXPECT_NEAR(std::abs(L[7]) < 0.9 ? L[6] : L[2], 0, 1e-12);
  }
  // Compared exactly, with no tolerance: a level camera must not cause even a rounding-sized turn.
  EXPECT_EQ(level_rotation_from_gravity({0, -1, 0}), (video::Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(InspPhoto, LongerLensDescriptionWinsAndFailuresAreNamed) {
  TempDir dir;
  const LensSetup small{.tile = 32};
  // Both descriptions fit; the 27-value one is valid and the 19-value one is not.
  video::testing::Proto record;
  record.str(2, "Insta360 X3");
  record.str(111, lens_description({.tile = 32, .values_per_lens = 27}));
  // A scale of 10 puts the lenses 0.3 from the centre, past the 0.2 limit. This description comes
  // second in the record, so a reader that simply took the last one would fail.
  record.str(54, lens_description({.tile = 32, .translation_scale = 10}));
  // Rendered once without a trailer; the cases below append their own to it, since the renderer
  // itself can't work from the invalid description.
  auto jpeg = insp_bytes({.lenses = small, .trailer = false});
  auto file = jpeg;
  const auto trailer = trailer_with({{1, record.b}});
  file.insert(file.end(), trailer.begin(), trailer.end());
  EXPECT_EQ(stitch_error(file, dir), "");
  // Clears the successful output so that the failure cases below can check that nothing is
  // written.
  std::filesystem::remove(dir / "out.jpg");

  record = {};
  record.str(54, lens_description({.tile = 32, .translation_scale = 10}));
  file = jpeg;
  const auto bad_trailer = trailer_with({{1, record.b}});
  file.insert(file.end(), bad_trailer.begin(), bad_trailer.end());
  EXPECT_EQ(stitch_error(file, dir), kInspBadLensDescription);

  EXPECT_EQ(stitch_error(jpeg, dir), kInspNoLensDescription);
  // Text too short for a two-lens layout counts as no description at all, not as a bad one.
  EXPECT_EQ(stitch_error(insp_bytes({.lenses = small, .calibration_text = "2_1_2_3"}), dir), kInspNoLensDescription);

  // Too many pixels: refused from the header, before any decoding.
  auto huge = frame_header_only(19200, 9601);
  const auto lens_trailer = trailer_with({{1, [&] {
                                             video::testing::Proto m;
                                             m.str(54, lens_description(small));
                                             return m.b;
                                           }()}});
  huge.insert(huge.end(), lens_trailer.begin(), lens_trailer.end());
  EXPECT_EQ(stitch_error(huge, dir), kInspTooLarge);

  // A frame header with no picture behind it: the decoder's own words.
  auto empty = frame_header_only(64, 32);
  empty.insert(empty.end(), lens_trailer.begin(), lens_trailer.end());
  // Only the prefix is fixed, since the rest is the decoder's text. The 64 x 32 header agrees with
  // the trailer's 32-pixel tiles, so the failure comes from the absent picture data.
  EXPECT_TRUE(stitch_error(empty, dir).starts_with("This Insta360 photo can't be decoded: "))
      << stitch_error(empty, dir);
}

}  // namespace

}  // namespace insp_photo_cases
