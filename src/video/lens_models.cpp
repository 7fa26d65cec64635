/*
 * Turns an underscore-separated calibration text into fisheye lenses in normalised tile
 * coordinates, and those into a rig with a starting seam. The number of values selects the block
 * layout; each block is read and checked, then given its rotation, offset and pixel transform. One
 * unreadable value, unknown count or implausible lens rejects the whole description. Matrices act
 * on column vectors, so the rightmost factor of a product applies first.
 */
#include "video/lens_models.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace lumivora::video {

namespace {

constexpr double kHundredDegrees = 1.7453292519943295;
// Both base-rotation formulas (one lens, two lenses) give this matrix.
constexpr Mat3 kBaseRotation = {0, 0, -1, 1, 0, 0, 0, -1, 0};

struct Layout {
  std::size_t per_lens;
  bool equidistant;
  bool shared_frame;  // layout D: frame size after the lens blocks
};

// A piece that isn't fully a number becomes NaN, so the count and positions stay intact and the
// caller can refuse the text. A leading plus is removed because from_chars doesn't accept one.
std::vector<double> split_values(std::string_view text) {
  std::vector<double> values;
  auto first = text.find_first_not_of(" \t\n\r\f\v");
  auto last = text.find_last_not_of(" \t\n\r\f\v");
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('_', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    double v = std::numeric_limits<double>::quiet_NaN();
    double parsed = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parsed);
    if (!piece.empty() && ec == std::errc() && ptr == piece.data() + piece.size()) v = parsed;
    values.push_back(v);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return values;
}

// Besides the blocks, the text holds the lens count and a trailing value, plus a shared width and
// height in the 6-value layout. Two lenses give 40, 56, 34 or 16 values, so the total identifies
// the layout.
std::optional<Layout> pick_layout(std::size_t count, std::size_t n) {
  if (count == 19 * n + 2) return Layout{19, false, false};
  if (count == 27 * n + 2) return Layout{27, false, false};
  if (count == 16 * n + 2) return Layout{16, true, false};
  if (count == 6 * n + 4) return Layout{6, true, true};
  return std::nullopt;
}

bool is_mirrored(double trailing, std::size_t n) {
  if (n != 2) return false;
  // Converting a double outside the integer's range is undefined, so large values saturate and
  // negative ones stay 0. A trailing 1280 is 5 * 256 and marks a pair as mirrored.
  std::uint64_t code = 0;
  if (trailing >= 18446744073709551615.0) code = std::numeric_limits<std::uint64_t>::max();
  else if (trailing > 0) code = static_cast<std::uint64_t>(trailing);
  return ((code >> 8) & 0xFF) == 5;
}

LensDescriptionValues read_block(const double* v, const Layout& layout) {
  LensDescriptionValues L;
  L.equidistant = layout.equidistant;
  if (layout.equidistant) {
    L.radius = v[0];
    L.cx = v[1], L.cy = v[2];
    L.yaw = v[3], L.pitch = v[4], L.roll = v[5];
    if (!layout.shared_frame) L.frame_width = v[13], L.frame_height = v[14];
    return L;
  }
  L.xi = v[0], L.fx = v[1], L.fy = v[2], L.cx = v[3], L.cy = v[4];
  L.yaw = v[5], L.pitch = v[6], L.roll = v[7];
  L.translation = {v[8], v[9], v[10]};
  if (layout.per_lens == 19) {
    L.k = {v[11], v[12], v[13], 0, 0};
    L.p = {v[14], v[15]};
    L.frame_width = v[16], L.frame_height = v[17];
  } else {
    // This layout stores the p and q pairs in reverse and interleaves s, so the indices are
    // swapped to suit project_ray_to_lens.
    L.k = {v[11], v[12], v[13], v[14], v[15]};
    L.p = {v[17], v[16]};
    L.q = {v[19], v[18]};
    L.s = {v[20], v[22], v[21], v[23]};
    L.frame_width = v[24], L.frame_height = v[25];
  }
  return L;
}

bool lens_is_sound(const LensDescriptionValues& L) {
  if (!(norm(L.translation) < 0.2) || !(L.frame_width > 0) || !(L.frame_height > 0)) return false;
  if (L.equidistant) return L.radius > 0;
  return L.fx > 0 && L.fy > 0 && L.xi >= 0;
}

// Rotates the translations into the common frame by the inverse of the first lens's rotation, then
// centres them on their mean. Translations 0 and t end up half of the rotated t to either side.
std::vector<Vec3> lens_positions(const std::vector<LensDescriptionValues>& lenses, const Mat3& rotation0) {
  std::vector<Vec3> positions(lenses.size(), Vec3{});
  bool any = false;
  for (const auto& L : lenses) any = any || L.translation != Vec3{};
  if (lenses.size() < 2 || !any) return positions;
  Vec3 mean{};
  for (std::size_t i = 0; i < lenses.size(); ++i) {
    positions[i] = mat_apply(transpose(rotation0), lenses[i].translation);
    mean = mean + positions[i];
  }
  mean = scaled(mean, 1.0 / static_cast<double>(lenses.size()));
  for (Vec3& p : positions) p = p - mean;
  return positions;
}

}  // namespace

Mat3 mat_mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

Mat3 transpose(const Mat3& a) { return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]}; }

Mat3 rotation_x(double t) { return {1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)}; }
Mat3 rotation_y(double t) { return {std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)}; }
Mat3 rotation_z(double t) { return {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1}; }

Mat3 rotation_from_euler_degrees(double yaw, double pitch, double roll, std::size_t lens_index,
                                 std::size_t lens_count) {
  // Roll applies first, then yaw, then pitch shifted by 90 degrees. The first lens of a pair gets
  // a half turn about z ahead of these.
  Mat3 r = mat_mul(mat_mul(rotation_y((pitch + 90.0) * kRadiansPerDegree), rotation_z(yaw * kRadiansPerDegree)),
                   rotation_x(roll * kRadiansPerDegree));
  if (lens_count == 2 && lens_index == 0) r = mat_mul(r, rotation_z(std::numbers::pi));
  return r;
}

PixelTransform lens_pixel_transform(const LensDescriptionValues& L, std::size_t i, std::size_t n,
                                    const std::optional<LensWindow>& window) {
  double tw = L.frame_width / static_cast<double>(n), th = L.frame_height;
  // cx is measured across the whole frame, where the lenses lie side by side. With a 5760-wide
  // frame and two lenses, cx 4320 of the second becomes 1440 in its 2880-wide tile.
  double ccx = L.cx - static_cast<double>(i) * tw, ccy = L.cy;
  double g = 1;
  if (window) {
    const double sw = window->src_width, sh = window->src_height;
    // The window applies only if its source has the tile's aspect ratio, within a small tolerance;
    // otherwise it is ignored.
    if (std::abs(tw * sh - th * sw) < 1e-6 * tw * th) {
      g = sw / tw;
      // Pixel centres lie at whole numbers, so the scaling works on coordinates shifted by half a
      // pixel. Then the centred crop and the offset come off: a source 3000 wide and a target of
      // 2880 remove 60 on the left.
      ccx = g * (ccx + 0.5) - 0.5 - (sw - window->dst_width) * 0.5 - window->offset_x;
      ccy = g * (ccy + 0.5) - 0.5 - (sh - window->dst_height) * 0.5 - window->offset_y;
      tw = window->dst_width;
      th = window->dst_height;
    }
  }
  // radius is the image distance at 100 degrees off axis, so the quotient is pixels per radian.
  double fx = L.equidistant ? g * L.radius / kHundredDegrees : g * L.fx;
  double fy = L.equidistant ? g * L.radius / kHundredDegrees : g * L.fy;
  return {fx / tw, fy / th, (ccx + 0.5) / tw, (ccy + 0.5) / th};
}

std::optional<std::vector<FisheyeLens>> parse_lens_description(std::string_view text,
                                                               const std::optional<LensWindow>& window) {
  std::vector<double> v = split_values(text);
  if (v.size() < 8) return std::nullopt;
  for (double x : v)
    if (!std::isfinite(x)) return std::nullopt;
  if (v[0] != 1.0 && v[0] != 2.0) return std::nullopt;
  const std::size_t n = v[0] == 1.0 ? 1 : 2;
  const bool mirrored = is_mirrored(v.back(), n);
  auto layout = pick_layout(v.size(), n);
  if (!layout) return std::nullopt;

  std::vector<LensDescriptionValues> values;
  for (std::size_t i = 0; i < n; ++i) {
    LensDescriptionValues L = read_block(&v[1 + i * layout->per_lens], *layout);
    // The soundness check needs a positive frame size, so the shared one must be filled in first.
    // For two lenses it sits at 13 and 14.
    if (layout->shared_frame) L.frame_width = v[6 * n + 1], L.frame_height = v[6 * n + 2];
    if (!lens_is_sound(L)) return std::nullopt;
    values.push_back(L);
  }

  std::vector<FisheyeLens> lenses(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& L = values[i];
    lenses[i].rotation = mat_mul(rotation_from_euler_degrees(L.yaw, L.pitch, L.roll, i, n), kBaseRotation);
  }
  std::vector<Vec3> positions = lens_positions(values, lenses[0].rotation);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& L = values[i];
    FisheyeLens& f = lenses[i];
    PixelTransform t = lens_pixel_transform(L, i, n, window);
    f.fx = t.fx, f.fy = t.fy, f.cx = t.cx, f.cy = t.cy;
    f.s = L.s, f.p = L.p, f.q = L.q, f.k = L.k;
    const double w = 1.0 / static_cast<double>(n);
    f.rect = (i == 0 && mirrored) ? std::array<double, 4>{w, 0, -w, 1}
                                  : std::array<double, 4>{static_cast<double>(i) * w, 0, w, 1};
    // Back into the lens's own frame, where project_ray_to_lens subtracts it after rotating the
    // ray.
    f.lens_offset = mat_apply(f.rotation, positions[i]);
    f.xi = L.equidistant ? -1.0 : std::max(L.xi, 0.0);
  }
  return lenses;
}

std::optional<LensRig> build_lens_rig(std::string_view text, const std::optional<LensWindow>& window) {
  auto lenses = parse_lens_description(text, window);
  if (!lenses) return std::nullopt;
  LensRig rig;
  rig.seam.depths.fill(0.5);
  rig.seam.frame = seam_frame_from_lenses(*lenses);
  rig.seam.base_depth = 0.5;
  rig.lenses = std::move(*lenses);
  return rig;
}

// Builds orthonormal rows u, w and a, with a along the difference of the two lens axes. Axes (0,
// 0, -1) and (0, 0, 1) give a = (0, 0, 1); no lens, or two with equal axes, gives the same.
Mat3 seam_frame_from_lenses(const std::vector<FisheyeLens>& lenses) {
  auto axis_of = [](const FisheyeLens& f) { return Vec3{f.rotation[6], f.rotation[7], f.rotation[8]}; };
  Vec3 a{0, 0, 1};
  if (lenses.size() >= 2) {
    a = axis_of(lenses[1]) - axis_of(lenses[0]);
    double n = norm(a);
    if (n > 0) a = scaled(a, 1 / n);
  } else if (lenses.size() == 1) {
    a = axis_of(lenses[0]);
  }
  bool replaced = false;
  if (std::abs(a[0]) < 1e-9 && std::abs(a[1]) < 1e-9 && std::abs(a[2]) < 1e-9) a = {0, 0, 1}, replaced = true;
  // The helper axis must not be nearly parallel to a, or its projection would vanish: a = (1, 0,
  // 0) takes y, which gives w = (0, 0, 1).
  Vec3 e = (std::abs(a[0]) < 0.9 || replaced) ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 u = e - scaled(a, dot(a, e));
  double u2 = dot(u, u);
  if (u2 > 0) u = scaled(u, 1 / std::sqrt(u2));
  Vec3 w = cross(a, u);
  return {u[0], u[1], u[2], w[0], w[1], w[2], a[0], a[1], a[2]};
}

}  // namespace lumivora::video
