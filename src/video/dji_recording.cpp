/*
 * Recognises a recording by its tracks and its first metadata sample, and builds the two lens
 * models from the calibration stored there. The track sizes are checked first, then each metadata
 * track is tried until one yields a known camera whose lenses match the video shape. The camera
 * name or code picks a layout, and that layout decides which protobuf fields are read for the
 * rate, the readout and the lens sets. The same layout number and base rotation are kept in the
 * result, because the motion reader needs them to put orientations in the same frame as the
 * lenses.
 */
#include "video/dji_recording.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "video/protobuf_splitter.h"
#include "video/sample_tables.h"
#include "platform/text_encoding.h"

namespace lumivora::video {

// The shared constant has the bits of the literal this reader was written with.
static_assert(kRadiansPerDegree == 0.017453292519943295);

namespace {

using K = ProtobufField::Kind;

// Protobuf field numbers that differ between layouts. The first three are looked up in the message
// that also holds the camera's name, the last two in the calibration message.
struct LayoutFields {
  std::uint64_t rate, readout_a, readout_b, lens_sets, lens_mode;
};
// Indexed by the result of layout_of, so the order here must match the 0 and 1 returned there.
constexpr LayoutFields kLayouts[2] = {{10, 13, 14, 6, 7}, {8, 11, 12, 5, 6}};

// Reads a number that is wrapped in a message of its own; either level missing gives nullopt.
std::optional<std::uint64_t> varint_in(ByteView message, std::uint64_t outer, std::uint64_t inner) {
  auto m = first_message(message, outer);
  if (!m) return std::nullopt;
  auto f = first_field(read_protobuf_fields(*m), inner, K::varint);
  if (!f) return std::nullopt;
  return f->value;
}

// An exact name decides first. The code is only searched, ignoring ASCII case, when the name is
// not in the list, and a camera matching neither is refused.
std::optional<int> layout_of(const std::string& name, const std::string& code) {
  if (name == "DJI Osmo360" || name == "Osmo 360") return 0;
  if (name == "DJI Avata360" || name == "Osmo 360 Air" || name == "Osmo 360 II") return 1;
  std::string lower = platform::ascii_lower(code);
  if (lower.find("oq101") != std::string::npos) return 0;
  if (lower.find("wa530") != std::string::npos) return 1;
  return std::nullopt;
}

std::string camera_name(const std::string& name) {
  if (name == "Osmo 360" || name == "DJI Osmo360") return "DJI Osmo 360";
  if (name == "DJI Avata360") return "DJI Avata 360";
  if (name.starts_with("DJI")) return name;
  return "DJI " + name;
}

// The stored mode selects set 3 or 5. If there is no such mode, or that pair does not parse, the
// other sets are tried in order and the first complete pair is taken.
std::optional<std::array<DjiLensCalibration, 2>> choose_lens_pair(ByteView calibration, const LayoutFields& f) {
  auto sets = first_message(calibration, f.lens_sets);
  if (!sets) return std::nullopt;
  auto mode = varint_in(calibration, f.lens_mode, 1);
  if (mode == 1 || mode == 2) {
    if (auto pair = read_dji_lens_pair(*sets, *mode == 1 ? 3 : 5)) return pair;
  }
  for (int s : {1, 2, 6, 7, 8, 9, 10, 11, 12})
    if (auto pair = read_dji_lens_pair(*sets, s)) return pair;
  return std::nullopt;
}

// Image radius in units of focal length for an angle in radians; with all k at 0 it equals theta.
double radius_at(const DjiLensCalibration& c, double theta) {
  double t2 = theta * theta;
  return theta * (1 + c.k1 * t2 + c.k2 * t2 * t2 + c.k3 * t2 * t2 * t2 + c.k4 * t2 * t2 * t2 * t2 +
                  c.k5 * t2 * t2 * t2 * t2 * t2);
}

// min() that takes the other operand when one is NaN.
double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Compares shapes by cross-multiplying, so a track scaled down from the calibrated size still
// fits. A 1000x1000 lens against 2000x1990 differs by 10,000 with 19,900 allowed.
bool lens_fits_track(const LensModel& lens, const ContainerTrack& track) {
  double W = track.width, H = track.height;
  return std::abs(lens.width * H - lens.height * W) <= lens.width * 0.01 * H;
}

}  // namespace

// Resizes the buffer to exactly this sample, so one buffer can serve many calls without a tail
// from a longer sample. On false its content must not be used.
bool read_dji_sample(const DjiSamples& samples, const ByteSource& file, std::size_t index, Bytes& buffer) {
  if (index >= samples.offsets.size() || index >= samples.sizes.size()) return false;
  std::uint32_t size = samples.sizes[index];
  if (size < 1 || size > kMaxDjiSampleSize) return false;
  buffer.resize(size, 0);
  return file.read_exact(samples.offsets[index], buffer).has_value();
}

// Returns an empty string for a missing field or invalid UTF-8. NUL padding goes before
// whitespace, so spaces in front of the padding are trimmed as well.
std::string dji_text_field(ByteView message, std::uint64_t number) {
  auto bytes = first_message(message, number);
  if (!bytes || !platform::is_valid_utf8(*bytes)) return {};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return std::string(platform::trim_unicode_whitespace(text));
}

std::optional<DjiLensCalibration> parse_dji_lens_calibration(ByteView message) {
  // Indexed by field number, so slot 0 is unused and absent fields read as 0.
  std::array<double, 16> v{};
  std::vector<double> list;
  for (const auto& f : read_protobuf_fields(message)) {
    if (f.number >= 1 && f.number <= 15 && f.kind == K::fixed32) {
      v[f.number] = f.as_float();
    } else if (f.number == 20 && f.kind == K::fixed32) {
      list.push_back(f.as_float());
    } else if (f.number == 20 && f.kind == K::bytes) {
      ByteView packed = f.bytes_in(message);
      // at never passes the size, so the unsigned subtraction cannot wrap; 10 bytes give two
      // floats and the last two bytes are ignored.
      for (std::size_t at = 0; packed.size() - at >= 4; at += 4) list.push_back(std::bit_cast<float>(le32(packed, at)));
    }
  }
  DjiLensCalibration c;
  c.fx = v[1], c.fy = v[2], c.cx = v[3], c.cy = v[4], c.k1 = v[5], c.k2 = v[6], c.k5 = v[15];
  c.width = v[10], c.height = v[11], c.angle_b = v[12], c.angle_c = v[13], c.angle_a = v[14];
  double first = list.empty() ? 0 : list[0], second = list.size() > 1 ? list[1] : 0;
  // Fields 7 and 8 have two meanings. With a non-zero value in the first two entries of field 20,
  // that list supplies p and they are k3 and k4; otherwise they are p themselves, and k3 and k4
  // stay 0.
  if (!list.empty() && (first != 0 || second != 0)) {
    c.p = {first, second};
    c.k3 = v[7], c.k4 = v[8];
  } else {
    c.p = {v[7], v[8]};
  }
  // Must come before the range checks below, since a NaN width would pass comparisons with both
  // limits.
  const double all[] = {c.p[0], c.p[1], c.fx, c.fy,    c.cx,     c.cy,      c.k1,      c.k2,
                        c.k3,   c.k4,   c.k5, c.width, c.height, c.angle_a, c.angle_b, c.angle_c};
  for (double x : all)
    if (!std::isfinite(x)) return std::nullopt;
  if (!(c.fx > 0 && c.fy > 0)) return std::nullopt;
  if (c.width < 16 || c.width > 65536 || c.height < 16 || c.height > 65536) return std::nullopt;
  return c;
}

// Sets count from 1 and take two neighbouring fields: set 1 is fields 1 and 2, set 3 is fields 5
// and 6. Both lenses must parse.
std::optional<std::array<DjiLensCalibration, 2>> read_dji_lens_pair(ByteView lens_sets, int set) {
  auto a = first_message(lens_sets, 2 * static_cast<std::uint64_t>(set) - 1);
  auto b = first_message(lens_sets, 2 * static_cast<std::uint64_t>(set));
  if (!a || !b) return std::nullopt;
  auto first = parse_dji_lens_calibration(*a);
  auto second = parse_dji_lens_calibration(*b);
  if (!first || !second) return std::nullopt;
  return std::array<DjiLensCalibration, 2>{*first, *second};
}

std::optional<LensModel> build_kannala_brandt_lens(const DjiLensCalibration& c, const Mat3& base) {
  // Distance from the principal point to the nearer edge, in focal lengths. The half pixel moves
  // from pixel centres to the image border: cx 1919.5 in a width of 3840 leaves 1920 on both
  // sides.
  double bx = min_ignoring_nan(c.cx + 0.5, c.width - 0.5 - c.cx) / c.fx;
  double by = min_ignoring_nan(c.cy + 0.5, c.height - 0.5 - c.cy) / c.fy;
  double bound = min_ignoring_nan(bx, by);
  if (!(bound > 0)) return std::nullopt;
  LensModel m;
  m.model = "kannalaBrandt";
  m.fx = c.fx, m.fy = c.fy, m.cx = c.cx, m.cy = c.cy, m.width = c.width, m.height = c.height;
  m.k = {c.k1, c.k2, c.k3, c.k4, c.k5};
  m.p = c.p;
  // The base rotation is the right-most factor here, just as the motion reader multiplies its
  // quaternions by it on the right. Changing one side alone would turn the picture against the
  // motion.
  m.rotation =
      mat_mul(mat_mul(mat_mul(rotation_y(c.angle_b * kRadiansPerDegree), rotation_z(c.angle_a * kRadiansPerDegree)),
                      rotation_x((c.angle_c - 90.0) * kRadiansPerDegree)),
              base);
  // Widens the angle in steps of 0.05 degrees until the radius shrinks, passes the nearest edge or
  // the angle reaches about 110. With all k at 0 and a bound of 1.6, it stops near 91.65 degrees.
  double b = 0, previous = 0;
  while (b < 110) {
    double a = b + 0.05;
    double r = radius_at(c, a * kRadiansPerDegree);
    if (r < previous || r > bound) break;
    previous = r;
    b = a;
  }
  m.max_angle = b;
  return m;
}

std::optional<DjiCamera> dji_identify_camera(const ByteSource& file, const DjiSamples& samples) {
  Bytes sample;
  if (!read_dji_sample(samples, file, 0, sample)) return std::nullopt;
  auto a = first_message(sample, 1);
  if (!a) return std::nullopt;
  auto b = first_message(*a, 1);
  if (!b) return std::nullopt;
  const std::string name = dji_text_field(*b, 10);
  const std::string code = dji_text_field(*b, 1);
  auto layout = layout_of(name, code);
  if (!layout) return std::nullopt;
  const LayoutFields& f = kLayouts[*layout];
  auto calibration = first_message(sample, 2);
  if (!calibration) return std::nullopt;
  auto pair = choose_lens_pair(*calibration, f);
  if (!pair) return std::nullopt;

  DjiCamera cam;
  cam.metadata_layout = *layout;
  cam.base_rotation =
      name == "DJI Avata360"
          ? Mat3{1, 0, 0, 0, std::cos(90 * kRadiansPerDegree), 1, 0, -1, std::cos(90 * kRadiansPerDegree)}
          : Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool forward = name == "DJI Avata360" || name == "Osmo 360 Air" || name == "Osmo 360 II";
  cam.lens_streams = forward ? std::array<std::uint32_t, 2>{0, 1} : std::array<std::uint32_t, 2>{1, 0};
  auto ra = varint_in(*a, f.readout_a, 1);
  auto rb = varint_in(*a, f.readout_b, 2);
  // 8000 and 2000 give 0.016 s. A span of 0.2 s or more is dropped to 0, which means no readout
  // correction.
  if (ra && rb) {
    double span = static_cast<double>(*ra) * static_cast<double>(*rb) / 1'000'000'000.0;
    cam.readout_span = span < 0.2 ? span : 0;
  }
  auto rate = varint_in(*a, f.rate, 1);
  // The motion reader divides by this rate, so a missing or out-of-range value is replaced by
  // 1000.
  cam.attitude_rate = rate && *rate >= 50 && *rate <= 100'000 ? static_cast<double>(*rate) : 1000.0;
  cam.camera = camera_name(name);
  for (int i = 0; i < 2; ++i) {
    auto lens = build_kannala_brandt_lens((*pair)[i], cam.base_rotation);
    if (!lens) return std::nullopt;
    cam.lenses[i] = *lens;
  }
  return cam;
}

std::optional<DjiRecording> inspect_dji_recording(const ByteSource& file, std::uint64_t file_length,
                                                  const VideoContainer& container,
                                                  const std::vector<ContainerTrack>& video_tracks) {
  if (video_tracks.size() < 2) return std::nullopt;
  const ContainerTrack& first = video_tracks[0];
  std::uint64_t W = first.width, H = first.height;
  std::uint64_t diff = H > W ? H - W : W - H;
  // The sides may differ by up to 2% of the height: 3840x3800 passes, 1000x979 does not.
  if (diff * 50 > H) return std::nullopt;
  if (video_tracks[1].width != first.width || video_tracks[1].height != first.height) return std::nullopt;
  for (const ContainerTrack& track : container.tracks) {
    if (track.codec != fourcc("djmd")) continue;
    auto table = read_track_sample_table(container, track, file_length);
    if (!table) continue;
    DjiSamples samples;
    samples.offsets = table->offsets;
    samples.sizes = table->sizes;
    samples.times.reserve(table->times.size());
    for (std::int64_t t : table->times) samples.times.push_back(static_cast<double>(t) / 1'000'000.0);
    auto camera = dji_identify_camera(file, samples);
    // A track that fails here is passed over rather than ending the search.
    if (!camera || !lens_fits_track(camera->lenses[0], first) || !lens_fits_track(camera->lenses[1], first)) continue;
    DjiRecording rec;
    // Fills only the base part of the record; the samples are moved in separately.
    static_cast<DjiCamera&>(rec) = std::move(*camera);
    rec.samples = std::move(samples);
    return rec;
  }
  return std::nullopt;
}

}  // namespace lumivora::video
