// The stitched renderer: each output direction is looked up in every lens that
// sees it, at the seam's inverse distance, and the lenses are feathered over
// the two degrees around their 90° circles.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "insta360_photo/stitching.h"
#include "row_workers/row_parallel.h"

namespace lumivora::insta360_photo {
namespace {

using video::Vec3;

// These values belong together: kSmoothSpan is kSin40 - kSin12, and each 89° or 91° cosine has its
// angle in radians below, so a changed angle means changing its partners too.
constexpr double kSin40 = 0.6427876096865393;
constexpr double kSin12 = 0.20791169081775934;
constexpr double kSmoothSpan = 0.4348759188687799;
constexpr double kCos91 = -0.017452406437283477;
constexpr double kCos89 = 0.0174524064372836;
constexpr double kRad91 = 1.5882496193148399;
constexpr double kRad89 = 1.5533430342749532;

double round_half_away(double v) { return std::round(v); }

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(round_half_away(v), 0.0, 255.0)); }

// Z is the cosine of the angle between the ray and the lens axis. The weight falls linearly in
// angle, not in Z, from 1 at 89° to 0 at 91°: Z = 0 is 90° and gives (1.5882 - 1.5708) / 0.0349 =
// 0.5. The 91° cut comes before the single-lens case, so a lone lens is not feathered but still
// gets no weight past it.
double feather_weight(double Z, std::size_t lens_count) {
  if (Z <= kCos91) return 0;
  if (Z >= kCos89) return 1;
  if (lens_count == 1) return 1;
  return std::clamp((kRad91 - std::acos(Z)) / std::max(kRad91 - kRad89, 1e-4), 0.0, 1.0);
}

// Workers share one instance and only read it. The referenced objects must outlive the render,
// windows runs parallel to lenses, and the length of sin_lambda sets the output width.
struct RenderInputs {
  const RgbImage& picture;
  const std::vector<FisheyeLens>& lenses;
  std::vector<LensSampleWindow> windows;
  const Mat3& rotation;
  const StitchSeam& seam;
  std::vector<double> sin_lambda, cos_lambda;
};

// When no lens sees d, out is left untouched, so the pixel keeps the zeros the image was filled
// with.
void render_pixel(const RenderInputs& in, const Vec3& d, std::uint8_t* out) {
  const Vec3 U = video::mat_apply(in.rotation, d);
  const double x = seam_inverse_distance(in.seam, U);
  double sum[3] = {0, 0, 0};
  double total = 0;
  int fallback = -1;
  double fallback_z = 0;
  Rgb samples[2];
  // samples has two slots, which is why the loop stops after the second lens.
  for (std::size_t i = 0; i < in.lenses.size() && i < 2; ++i) {
    const FisheyeLens& lens = in.lenses[i];
    const auto p = video::project_ray_to_lens(lens, U, x);
    // The test is negated as a whole so that a NaN from the projection skips the lens as well.
    if (!(p.Z >= lens.min_axis_cos && p.u >= 0 && p.u <= 1 && p.v >= 0 && p.v <= 1)) continue;
    samples[i] = sample_rgb_bilinear(in.windows[i], in.picture, p.u, p.v);
    if (fallback < 0 || p.Z > fallback_z) fallback = static_cast<int>(i), fallback_z = p.Z;
    const double weight = feather_weight(p.Z, in.lenses.size());
    if (weight > 0) {
      sum[0] += weight * samples[i].r;
      sum[1] += weight * samples[i].g;
      sum[2] += weight * samples[i].b;
      total += weight;
    }
  }
  // Lenses that see the ray only past 91° add no weight. The one with the largest Z, nearest to
  // its axis, then supplies the pixel unblended.
  if (total < 1e-4) {
    if (fallback < 0) return;
    out[0] = to_byte(samples[fallback].r);
    out[1] = to_byte(samples[fallback].g);
    out[2] = to_byte(samples[fallback].b);
    return;
  }
  // Dividing by the total keeps full brightness where one lens contributes alone: a single weight
  // of 0.5 cancels out.
  for (int c = 0; c < 3; ++c) out[c] = to_byte(sum[c] / total);
}

// Latitude is taken at the pixel centre: with height 4, row 0 lies at (0.125 - 0.5) * 180 =
// -67.5°, so y grows down the image.
void render_row(const RenderInputs& in, std::uint32_t r, std::uint32_t height, std::uint8_t* row) {
  const double phi = ((r + 0.5) / height - 0.5) * std::numbers::pi;
  const double cp = std::cos(phi), sp = std::sin(phi);
  for (std::size_t c = 0; c < in.sin_lambda.size(); ++c)
    render_pixel(in, Vec3{in.sin_lambda[c] * cp, sp, in.cos_lambda[c] * cp}, row + c * 3);
}

}  // namespace

// The depths hold 24 values around the seam circle. They apply in full up to 12° from the seam
// plane, fade out between 12° and 40°, and give way to base_depth beyond.
double seam_inverse_distance(const StitchSeam& seam, const Vec3& U) {
  const Mat3& f = seam.frame;
  const Vec3 u{f[0], f[1], f[2]}, w{f[3], f[4], f[5]}, axis{f[6], f[7], f[8]};
  const double s = std::abs(video::dot(axis, U));
  if (s >= kSin40) return seam.base_depth;
  // Depth k sits at the middle of its 15° sector, hence the - 0.5: an angle of 0 gives t = 11.5,
  // halfway between depths 11 and 12.
  const double t =
      (std::atan2(video::dot(w, U), video::dot(u, U)) + std::numbers::pi) / (2 * std::numbers::pi) * 24 - 0.5;
  const double floor_t = std::floor(t);
  int i0 = static_cast<int>(floor_t) % 24;
  // An angle of -180° gives t = -0.5 and index -1, which wraps to 23 and blends with depth 0, so
  // the circle closes without a step.
  if (i0 < 0) i0 += 24;
  const int i1 = (i0 + 1) % 24;
  const double frac = t - floor_t;
  double x = (1 - frac) * seam.depths[i0] + frac * seam.depths[i1];
  if (s > kSin12) {
    // a runs from 1 at 12° to 0 at 40°, and a * a * (3 - 2 * a) eases between them, so x meets
    // both neighbouring ranges without a jump.
    const double a = (kSin40 - s) / kSmoothSpan;
    x = seam.base_depth + a * a * (3 - 2 * a) * (x - seam.base_depth);
  }
  return x;
}

RgbImage render_stitched_rows(const RgbImage& picture, const std::vector<FisheyeLens>& lenses, const Mat3& rotation,
                              const StitchSeam& seam, std::uint32_t width, std::uint32_t height, unsigned workers) {
  RenderInputs in{picture, lenses, {}, rotation, seam, std::vector<double>(width), std::vector<double>(width)};
  for (const auto& lens : lenses) in.windows.push_back(lens_sample_window(lens, picture.width, picture.height));
  for (std::uint32_t c = 0; c < width; ++c) {
    const double lambda = ((c + 0.5) / width - 0.5) * 2 * std::numbers::pi;
    in.sin_lambda[c] = std::sin(lambda);
    in.cos_lambda[c] = std::cos(lambda);
  }
  RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 0)};
  const unsigned count = workers == 0 ? row_workers::parallel_worker_count() : workers;
  // About eight chunks per worker, rounded up to whole rows: 1000 rows and 4 workers give chunks
  // of 32 rows, 32 of them, the last with 8.
  const std::uint32_t chunk = std::max<std::uint32_t>(1, (height + 8 * count - 1) / (8 * count));
  row_workers::run_chunks((height + chunk - 1) / chunk,
                          [&](std::size_t index) {
                            // Chunks cover separate rows of out.pixels, so workers write without a
                            // lock and the split does not affect the result.
                            const std::uint32_t first = static_cast<std::uint32_t>(index) * chunk,
                                                end = std::min(height, first + chunk);
                            for (std::uint32_t r = first; r < end; ++r)
                              render_row(in, r, height, out.pixels.data() + std::size_t{r} * width * 3);
                          },
                          count);
  return out;
}

RgbImage render_equirect_from_lenses(const LensRig& rig, const RgbImage& picture, const Mat3& rotation,
                                     std::uint32_t width, std::uint32_t height, bool refit) {
  // Refitting takes the seam from this picture and ignores the one stored in the rig.
  const StitchSeam seam = refit ? fit_stitch_seam(picture, rig.lenses) : rig.seam;
  return render_stitched_rows(picture, rig.lenses, rotation, seam, width, height);
}

}  // namespace lumivora::insta360_photo
