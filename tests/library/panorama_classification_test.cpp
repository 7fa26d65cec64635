/*
 * Checks how a picture's size and its GPano attributes become a kind, a projection and fields of
 * view. With no XMP text the aspect ratio decides and the source is heuristic; once a GPano value
 * is found, the source is metadata. The parser is fed text held in memory, and its two value
 * readers are also called directly. The last test goes through files on disk, where only part of a
 * large file is searched.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "library/panorama_classification.h"

namespace panorama_classification_cases {

using namespace lumivora::library;
using lumivora::models::ClassificationSource;
using lumivora::models::PhotoKind;

namespace {
// The trailing space lets several results be joined with + into one run of attributes.
std::string attr(const std::string& name, const std::string& value) { return "GPano:" + name + "=\"" + value + "\" "; }
}  // namespace

TEST(PanoramaClassification, AspectRatioRule) {
  struct Case {
    std::uint32_t w, h;
    PhotoKind kind;
    const char* type;
    double fov;
  };
  // The ratio is width over height. 1.95 and 2.05 still count as a sphere, 2.06 is already a
  // partial panorama and 1.94 a flat picture. A height of 0 has no ratio and must come out as
  // standard.
  for (auto c : {Case{6000, 3000, PhotoKind::sphere360, "equirectangular", 360},
                 Case{1950, 1000, PhotoKind::sphere360, "equirectangular", 360},
                 Case{2050, 1000, PhotoKind::sphere360, "equirectangular", 360},
                 Case{2060, 1000, PhotoKind::partial, "cylindrical", 180},
                 Case{1940, 1000, PhotoKind::standard, "flat", 1}, Case{100, 0, PhotoKind::standard, "flat", 1}}) {
    auto r = parse_gpano_xmp(c.w, c.h, "");
    EXPECT_EQ(r.kind, c.kind) << c.w << "x" << c.h;
    EXPECT_EQ(r.projection.type, c.type);
    EXPECT_EQ(r.projection.horizontal_fov, c.fov);
    EXPECT_EQ(r.source, ClassificationSource::heuristic);
  }
  auto sphere = parse_gpano_xmp(6000, 3000, "");
  EXPECT_EQ(sphere.projection.vertical_fov, 180);
  EXPECT_EQ(sphere.projection.full_width_pixels, 6000u);
  EXPECT_EQ(sphere.projection.cropped_top_pixels, 0u);
  // The ratio alone does not tell how tall the view is or how wide the full panorama would be, so
  // both stay unset, while the cropped width is still the picture's own.
  auto partial = parse_gpano_xmp(2060, 1000, "");
  EXPECT_FALSE(partial.projection.vertical_fov);
  EXPECT_FALSE(partial.projection.full_width_pixels);
  EXPECT_EQ(partial.projection.cropped_width_pixels, 2060u);
}

TEST(PanoramaClassification, GPanoMetadata) {
  struct Case {
    std::string xmp;
    PhotoKind kind;
    const char* type;
    double fov;
  };
  // A crop of 7999 out of 8000 pixels is close enough to count as a full sphere, while 7000 / 8000
  // * 360 gives 315 degrees. A full-width crop that starts at pixel 100 is partial, so it reports
  // 359 and not 360. Type names are matched in either case, and "spherical" is read as
  // equirectangular.
  const std::vector<Case> cases = {
      {attr("ProjectionType", "FLAT"), PhotoKind::standard, "flat", 1},
      {attr("ProjectionType", "equirectangular"), PhotoKind::sphere360, "equirectangular", 360},
      {attr("FullPanoWidthPixels", "8000") + attr("CroppedAreaImageWidthPixels", "7999"), PhotoKind::sphere360,
       "equirectangular", 360},
      {attr("FullPanoWidthPixels", "8000") + attr("CroppedAreaImageWidthPixels", "7000"), PhotoKind::partial,
       "equirectangular", 315},
      {attr("FullPanoWidthPixels", "8000") + attr("CroppedAreaImageWidthPixels", "8000") +
           attr("CroppedAreaLeftPixels", "100"),
       PhotoKind::partial, "equirectangular", 359},
      {attr("ProjectionType", "cylindrical") + attr("FullPanoWidthPixels", "8000") +
           attr("CroppedAreaImageWidthPixels", "4000"),
       PhotoKind::partial, "cylindrical", 180},
      {attr("ProjectionType", "spherical"), PhotoKind::sphere360, "equirectangular", 360},
  };
  for (const auto& c : cases) {
    // 4000x3000 is far from 2:1, so the panoramic results here can only come from the attributes.
    auto r = parse_gpano_xmp(4000, 3000, c.xmp);
    EXPECT_EQ(r.source, ClassificationSource::metadata) << c.xmp;
    EXPECT_EQ(r.kind, c.kind) << c.xmp;
    EXPECT_EQ(r.projection.type, c.type) << c.xmp;
    EXPECT_DOUBLE_EQ(r.projection.horizontal_fov, c.fov) << c.xmp;
  }
  auto only_type = parse_gpano_xmp(4000, 3000, attr("ProjectionType", "equirectangular"));
  EXPECT_EQ(only_type.projection.vertical_fov, 180);
  EXPECT_EQ(only_type.projection.vertical_offset, 0);
  EXPECT_EQ(only_type.projection.cropped_width_pixels, 4000u);
  // A crop wider than the full panorama is cut down to it, 9000 to 8000, which leaves a left
  // offset of 0.
  auto cut =
      parse_gpano_xmp(100, 50, attr("FullPanoWidthPixels", "8000") + attr("CroppedAreaImageWidthPixels", "9000"));
  EXPECT_EQ(cut.projection.cropped_width_pixels, 8000u);
  EXPECT_EQ(cut.projection.cropped_left_pixels, 100u - 100u);
}

TEST(PanoramaClassification, VerticalBand) {
  const std::string base = attr("FullPanoWidthPixels", "8000") + attr("FullPanoHeightPixels", "4000") +
                           attr("CroppedAreaImageHeightPixels", "2000");
  // 2000 of 4000 rows cover half of 180 degrees, so 90. The band's middle is row 1000 + 1000 =
  // 2000, the middle of the panorama, hence offset 0.
  auto centred = parse_gpano_xmp(8000, 2000, base + attr("CroppedAreaTopPixels", "1000"));
  EXPECT_DOUBLE_EQ(centred.projection.vertical_fov.value(), 90);
  EXPECT_DOUBLE_EQ(centred.projection.vertical_offset.value(), 0);
  // The band's middle is now row 1000, which is 1000 rows above the centre: 1000 / 4000 * 180 =
  // 45, positive upwards.
  auto top = parse_gpano_xmp(8000, 2000, base + attr("CroppedAreaTopPixels", "0"));
  EXPECT_DOUBLE_EQ(top.projection.vertical_offset.value(), 45);
}

TEST(GPanoValues, FormsAndNumbers) {
  // The double-quoted form wins even when a single-quoted one comes first in the text.
  EXPECT_EQ(find_gpano_value("GPano:A='single' GPano:A=\"double\"", "A"), "double");
  EXPECT_EQ(find_gpano_value("GPano:A='single'", "A"), "single");
  EXPECT_EQ(find_gpano_value("<GPano:A>elem</GPano:A>", "A"), "elem");
  // A value whose closing quote is missing counts as absent.
  EXPECT_FALSE(find_gpano_value("GPano:A=\"open", "A"));
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // Spaces around the number and one leading plus are accepted; a sign alone, a minus or trailing
  // letters are not. 4294967296 is one more than 32 bits can hold and must give no value instead
  // of wrapping to 0.
  for (auto c : {Case{" 8000 ", 8000}, Case{"+8000", 8000}, Case{"-1", std::nullopt}, Case{"8000px", std::nullopt},
                 Case{"4294967296", std::nullopt}, Case{"4294967295", 4294967295u}, Case{"", std::nullopt},
                 Case{"+", std::nullopt}}) {
    EXPECT_EQ(read_gpano_u32(std::string("GPano:N=\"") + c.text + "\"", "N"), c.value) << c.text;
  }
}

TEST(PanoramaClassification, ReadsHeadAndTailWindowsOfLargeFiles) {
  const std::string path = "/tmp/lumivora-gpano-" + std::to_string(::getpid());
  // Replacing as many spaces as the attribute is long keeps the file at exactly 50 MiB. The
  // temporary stream closes at the end of its statement, so the bytes are written out before the
  // file is read.
  auto write_with_xmp_at = [&](std::size_t offset) {
    std::string body(50u << 20, ' ');
    const std::string xmp = attr("ProjectionType", "flat");
    body.replace(offset, xmp.size(), xmp);
    std::ofstream(path, std::ios::binary) << body;
  };
  write_with_xmp_at((50u << 20) - 1000);
  EXPECT_EQ(read_panorama_metadata(path, 4000, 2000).source, ClassificationSource::metadata);
  // 20 MiB in lies in neither window, so the attribute goes unseen and the size decides. The
  // rewrite truncates the file, so the attribute near the end is gone too.
  write_with_xmp_at(20u << 20);
  EXPECT_EQ(read_panorama_metadata(path, 4000, 2000).source, ClassificationSource::heuristic);
  ::unlink(path.c_str());
  // A file that cannot be opened is no error: 4000x2000 is 2:1, so the ratio rule still answers
  // sphere.
  EXPECT_EQ(read_panorama_metadata("/no/such/file", 4000, 2000).kind, PhotoKind::sphere360);
}

}  // namespace panorama_classification_cases
