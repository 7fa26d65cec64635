/*
 * Builds Insta360-style photo files in memory from a mathematical scene, together with the ideal
 * panorama a stitcher should recover from them. A LensSetup becomes a text lens description; the
 * renderer parses that same text back, so picture and metadata describe the same lenses unless a
 * caller overrides the calibration text. Each fisheye pixel is traced to a scene sphere and
 * coloured, the result is written as a JPEG, and a trailer of records goes after it. The truth
 * picture samples the same scene function directly, without any lens, which makes the two
 * comparable pixel by pixel.
 */
#include "insp_fixture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "fixtures.h"
#include "test_support.h"

namespace insp_fixture {
namespace {

namespace video = lumivora::video;
using video::Bytes;
using video::operator+;

// Written as its 32 ASCII characters, not as 16 decoded bytes; the 40 added to the size in
// trailer_with counts on that length.
constexpr std::string_view kTrailerMagic = "8db42d694ccc418790edff439fe026bf";
constexpr double kXi = 1.0;
// Puts the 100° circle just inside the tile: r(100°) = 1.1918 for xi = 1.
constexpr double kFocalPerTile = 0.411;

void put_le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Goes through the real parser instead of filling in lenses by hand. A setup whose description is
// invalid therefore throws here, so such a description has to be put into a trailer separately
// from the rendering.
std::vector<video::FisheyeLens> lenses_of(const LensSetup& setup) {
  auto lenses = video::parse_lens_description(lens_description(setup), std::nullopt);
  if (!lenses) throw std::runtime_error("the fixture's lens description does not parse");
  return *lenses;
}

// Rounds and clamps before the cast, because converting an out-of-range double to an 8-bit integer
// is undefined.
std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// The rig-frame direction from the rig centre to the scene point lens `lens`
// sees along its lens-frame ray c.
Vec3 scene_direction(const video::FisheyeLens& lens, const Vec3& c, double inverse_distance) {
  // The lens rotation takes rig to lens, so its transpose takes the ray and the lens offset back
  // to the rig frame.
  const Mat3 back = video::transpose(lens.rotation);
  const Vec3 ray = video::mat_apply(back, c);
  const Vec3 position = video::mat_apply(back, lens.lens_offset);
  const double radius = 1 / inverse_distance;
  const double b = video::dot(position, ray);
  // Solves |position + t * ray| = radius for the root ahead of the lens; ray must be unit length
  // and the lens inside the sphere. With a lens 0.03 out along its own ray and radius 1, b is 0.03
  // and t is 0.97. An inverse distance of 0 has no finite radius and can't be used.
  const double t = -b + std::sqrt(b * b - video::dot(position, position) + radius * radius);
  const Vec3 q = position + video::scaled(ray, t);
  return video::scaled(q, 1 / video::norm(q));
}

Bytes exif_with_thumbnail_link() {
  using namespace photo_engine_test;
  auto tiff =
      tiff_block(true, {ascii_tag(271, "Insta360"), ascii_tag(272, "X3")}, {ascii_tag(36867, "2024:05:06 07:08:09")});
  // IFD1 with one entry (compression 6), linked from IFD0: the camera's
  // embedded thumbnail directory.
  const std::size_t ifd0_entries = tiff[8] | (tiff[9] << 8);
  // The header takes 8 bytes, the entry count 2 and each entry 12, so the link to the next
  // directory follows the last entry. IFD1 will start at the present end of the block, so its
  // offset is taken before the bytes are appended.
  const std::size_t link = 8 + 2 + ifd0_entries * 12;
  const auto ifd1 = static_cast<std::uint32_t>(tiff.size());
  for (int i = 0; i < 4; ++i) tiff[link + i] = static_cast<std::uint8_t>(ifd1 >> (8 * i));
  const std::uint8_t directory[] = {1, 0, 0x03, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  tiff.insert(tiff.end(), std::begin(directory), std::end(directory));
  return tiff;
}

// The calibration field number and the layout of the text are set independently; a caller who
// changes one must match the other.
Bytes metadata_record(const InspOptions& o) {
  video::testing::Proto m;
  if (!o.camera_model.empty()) m.str(2, o.camera_model);
  m.str(o.calibration_field, o.calibration_text.value_or(lens_description(o.lenses)));
  m.varint(24, 0);
  // Tests presence, not value: a bracket index of 0 is still written, while with all four unset
  // the capture message is absent altogether.
  if (o.capture_mode || o.bracket_index || o.bracket_count || o.bracket_group) {
    video::testing::Proto capture;
    if (o.capture_mode) capture.varint(1, *o.capture_mode);
    if (o.bracket_index) capture.varint(2, *o.bracket_index);
    if (o.bracket_group) capture.str(3, *o.bracket_group);
    if (o.bracket_count) capture.varint(4, *o.bracket_count);
    m.message(26, capture);
  }
  if (o.merged) m.varint(74, *o.merged);
  if (o.orientation)
    for (float v : *o.orientation) m.f32(210, v);
  return m.b;
}

// Long motion-sensor records (56 bytes): time, then acceleration and rotation
// rate as doubles in the sensor's axis order (the reader maps them as z, x, y).
Bytes imu_record(const Mat3& tilt) {
  // The sensor measures "up" in the rig's frame: the scene's up (0, -1, 0) taken back.
  const Vec3 up = video::mat_apply(video::transpose(tilt), Vec3{0, -1, 0});
  Bytes out;
  for (int i = 0; i < 50; ++i) {
    // Times run from 1000 to 50000 in steps of 1000, and the jolt follows at 60000, so the records
    // stay in time order.
    put_le64(out, 1000 * static_cast<std::uint64_t>(i + 1));
    const double wobble = 1 + 0.05 * std::sin(i);  // still samples, not exactly 1 g
    // Stored as y, z, x, so that the reader's z, x, y mapping restores x, y, z. The wobble scales
    // all three alike, changing the length by up to 5 % but never the direction of gravity.
    const double raw[6] = {up[1] * wobble, up[2] * wobble, up[0] * wobble, 0, 0, 0};
    for (double v : raw) put_le64(out, std::bit_cast<std::uint64_t>(v));
  }
  // A jolt that the still-sample filter must leave out.
  put_le64(out, 1000 * 60);
  const double jolt[6] = {3, 0, 0, 0, 0, 0};
  for (double v : jolt) put_le64(out, std::bit_cast<std::uint64_t>(v));
  return out;
}

}  // namespace

// The channels stay within 58 to 198, so nothing clips in byte_of, and the slow waves lose little
// to interpolation and JPEG compression.
std::array<double, 3> scene_rgb(const Vec3& p) {
  const double x = p[0], y = p[1], z = p[2];
  return {128 + 70 * std::sin(6 * x + 2 * y + 0.3) * std::cos(3 * z - 1.1 * y), 128 + 70 * std::sin(5 * z + 4 * x - 1),
          128 + 60 * std::sin(7 * y + 3 * z) * std::cos(2 * x)};
}

std::array<double, 3> banded_scene_rgb(const Vec3& p) {
  const double y = p[1];
  return {128 + 90 * std::sin(8 * y), 128 + 90 * std::cos(5 * y), 128 + 90 * std::sin(11 * y + 1)};
}

std::string lens_description(const LensSetup& s) {
  const double tile = s.tile;
  const double f = kFocalPerTile * tile;
  std::ostringstream text;
  // 17 significant digits let a double survive the trip through text unchanged.
  text.precision(17);
  text << 2;
  for (int lens = 0; lens < 2; ++lens) {
    // Pixel centres lie on whole numbers, hence the half pixel off: for a 400 tile, cx is 199.5
    // and 599.5, and cy is 199.5.
    const double cx = lens * tile + tile / 2 - 0.5, cy = tile / 2 - 0.5;
    const double tz = (lens == 0 ? s.offset : -s.offset) * s.translation_scale;
    // Both layouts keep the translation at index 10 and end with the full picture size, 2 * tile
    // by tile, and one more value; the longer one only has eight more zeros between.
    const std::vector<double> short_form = {kXi, f, f, cx, cy, 0, 0, 0, 0, 0, tz, 0, 0, 0, 0, 0, 2 * tile, tile, 0};
    const std::vector<double> long_form = {kXi, f, f, cx, cy, 0, 0, 0, 0, 0, tz,       0,    0, 0,
                                           0,   0, 0, 0,  0,  0, 0, 0, 0, 0, 2 * tile, tile, 0};
    for (double v : s.values_per_lens == 27 ? long_form : short_form) text << '_' << v;
  }
  text << '_' << (s.mirrored ? 1280 : 0);
  return text.str();
}

// Half a pixel is added to reach the pixel's centre. In an 800 x 400 picture, (399.5, 199.5) gives
// (0, 0, 1), straight ahead, and (599.5, 199.5) gives (1, 0, 0).
Vec3 equirect_direction(double c, double r, std::uint32_t width, std::uint32_t height) {
  const double lambda = ((c + 0.5) / width - 0.5) * 2 * std::numbers::pi;
  const double phi = ((r + 0.5) / height - 0.5) * std::numbers::pi;
  return {std::sin(lambda) * std::cos(phi), std::sin(phi), std::cos(lambda) * std::cos(phi)};
}

RgbImage render_dual_fisheye(const LensSetup& setup, Scene scene, const Mat3& tilt) {
  const auto lenses = lenses_of(setup);
  const std::uint32_t tile = setup.tile;
  RgbImage out{2 * tile, tile, std::vector<std::uint8_t>(std::size_t{2} * tile * tile * 3, 0)};
  for (std::uint32_t py = 0; py < tile; ++py)
    for (std::uint32_t px = 0; px < 2 * tile; ++px) {
      const int index = px < tile ? 0 : 1;
      const auto& lens = lenses[index];
      const double local = px - index * tile;
      // Coordinates are fractions of a tile, as the parsed centre and focal length are. Mirroring
      // swaps column 0 with column tile - 1, for lens 0 only.
      const double x = (index == 0 && setup.mirrored) ? (tile - 0.5 - local) / tile : (local + 0.5) / tile;
      const double y = (py + 0.5) / tile;
      const double mx = (x - lens.cx) / lens.fx, my = (y - lens.cy) / lens.fy;
      const double r2 = mx * mx + my * my;
      // Inverts the unified projection and yields a unit ray, which scene_direction relies on.
      // With xi = 1 this is 2 / (1 + r2): at r = 1 lambda is 1 and the ray's z is 0, exactly 90°
      // off the axis.
      const double lambda = (kXi + std::sqrt(1 + (1 - kXi * kXi) * r2)) / (1 + r2);
      const Vec3 c{lambda * mx, lambda * my, lambda - kXi};
      if (c[2] < lens.min_axis_cos) continue;  // outside the image circle: black
      const Vec3 p = video::mat_apply(tilt, scene_direction(lens, c, setup.scene_inverse_distance));
      const auto rgb = scene(p);
      std::uint8_t* d = out.pixels.data() + (std::size_t{py} * out.width + px) * 3;
      for (int k = 0; k < 3; ++k) d[k] = byte_of(rgb[k]);
    }
  return out;
}

RgbImage render_equirect_truth(std::uint32_t width, std::uint32_t height, Scene scene, const Mat3& rotation) {
  RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t r = 0; r < height; ++r)
    for (std::uint32_t c = 0; c < width; ++c) {
      const auto rgb = scene(video::mat_apply(rotation, equirect_direction(c, r, width, height)));
      std::uint8_t* d = out.pixels.data() + (std::size_t{r} * width + c) * 3;
      for (int k = 0; k < 3; ++k) d[k] = byte_of(rgb[k]);
    }
  return out;
}

// Each payload is followed by its own footer (a zero, the id, the size), so the records can be
// walked backwards from the end of the file.
std::vector<std::uint8_t> trailer_with(const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& records) {
  Bytes trailer;
  for (const auto& [id, payload] : records) {
    trailer.insert(trailer.end(), payload.begin(), payload.end());
    trailer.push_back(0);
    trailer.push_back(id);
    put_le32(trailer, static_cast<std::uint32_t>(payload.size()));
  }
  trailer.resize(trailer.size() + 32, 0);
  // The 40 covers what is still to come: this size, the zero word and the 32 magic characters. The
  // stored number is thus the whole trailer's length, for example 72 when there are no records.
  put_le32(trailer, static_cast<std::uint32_t>(trailer.size() + 40));
  put_le32(trailer, 0);
  trailer.insert(trailer.end(), kTrailerMagic.begin(), kTrailerMagic.end());
  return trailer;
}

std::vector<std::uint8_t> insp_bytes(const InspOptions& o) {
  const RgbImage picture = render_dual_fisheye(o.lenses, o.scene, o.tilt);
  photo_engine_test::Rgba rgba{picture.width, picture.height, std::vector<std::uint8_t>(picture.pixels.size() / 3 * 4)};
  for (std::size_t i = 0, j = 0; i < picture.pixels.size(); i += 3, j += 4) {
    rgba.pixels[j] = picture.pixels[i];
    rgba.pixels[j + 1] = picture.pixels[i + 1];
    rgba.pixels[j + 2] = picture.pixels[i + 2];
    rgba.pixels[j + 3] = 255;
  }
  std::vector<photo_engine_test::JpegSegment> segments;
  if (o.exif) segments.push_back(photo_engine_test::exif_segment(exif_with_thumbnail_link()));
  if (o.icc)
    for (auto& s : photo_engine_test::icc_segments(photo_engine_test::wide_gamut_profile())) segments.push_back(s);
  video::testing::TempDir dir;
  const auto jpeg_path = dir / "camera.jpg";
  photo_engine_test::write_jpeg(jpeg_path, rgba, segments, o.quality);
  Bytes bytes = video::testing::read_file(jpeg_path);
  if (!o.trailer) return bytes;
  // Record 1 holds the metadata and record 3 the motion samples. Both the picture and the samples
  // are made from o.tilt, so gravity agrees with what the lenses show.
  std::vector<std::pair<std::uint8_t, Bytes>> records = {{1, metadata_record(o)}};
  if (o.imu) records.push_back({3, imu_record(o.tilt)});
  const Bytes trailer = trailer_with(records);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

void write_insp(const std::filesystem::path& path, const InspOptions& options) {
  video::testing::write_file(path, insp_bytes(options));
}

RgbImage decode_jpeg_file(const std::filesystem::path& path) {
  const auto rgba = photo_engine_test::read_jpeg(path);
  RgbImage out{rgba.width, rgba.height, std::vector<std::uint8_t>(std::size_t{rgba.width} * rgba.height * 3)};
  // Four bytes in, three out: the alpha channel is dropped so the result compares directly with
  // the rendered pictures.
  for (std::size_t i = 0, j = 0; j < rgba.pixels.size(); i += 3, j += 4) {
    out.pixels[i] = rgba.pixels[j];
    out.pixels[i + 1] = rgba.pixels[j + 1];
    out.pixels[i + 2] = rgba.pixels[j + 2];
  }
  return out;
}

}  // namespace insp_fixture
