/*
 * Estimates how the camera turned and travelled between two frames from their optical flow. The
 * flow at each grid point becomes a small movement of its viewing direction on the unit sphere.
 * Travel direction and rotation are then solved in turn, each from the latest value of the other,
 * while points that fit badly lose weight. The surviving points settle the sign of travel, and
 * those on the ground below the camera give the speed in camera heights. Samples and grid points
 * are paired by index throughout, so both lists must keep the same order and length.
 */
#include "tour_motion/spherical_flow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "row_workers/frame_steps.h"

namespace lumivora::tour_motion {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegrees = 57.29577951308232;
constexpr int kIterations = 10;
constexpr std::size_t kGridSize = 5040;

using Mat3 = std::array<std::array<double, 3>, 3>;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The factor sets the decimals kept: 1000 turns 0.12345 into 0.123.
double round_to(double value, double factor) { return std::round(value * factor) / factor; }

// The movement m is tangent to the sphere, in radians per frame pair. Texture settles usable once,
// while weight changes between 0 and 1 on each reweighting.
struct Sample {
  Vec3 m{};
  bool usable = false;
  double weight = 0;
};

// Mean flow and texture over the 4 x 4 window of points two pixels apart.
Sample sample_flow(const FlowSample& s, std::span<const float> flow, std::span<const float> luma) {
  const std::uint32_t W = kSmallWidth, H = kSmallHeight;
  float fx = 0, fy = 0, texture = 0;
  int count = 0;
  // For x = 100 the columns are 96, 98, 100 and 102. The clamps keep the unsigned start from
  // wrapping and the window inside the picture.
  const std::uint32_t x0 = s.x >= 4 ? s.x - 4 : 0, y0 = s.y >= 4 ? s.y - 4 : 0;
  for (std::uint32_t py = y0; py < std::min(s.y + 4, H); py += 2)
    for (std::uint32_t px = x0; px < std::min(s.x + 4, W); px += 2) {
      const std::size_t at = std::size_t{py} * W + px;
      fx += flow[at * 2];
      fy += flow[at * 2 + 1];
      if (px + 1 < W && py + 1 < H) texture += std::abs(luma[at + 1] - luma[at]) + std::abs(luma[at + W] - luma[at]);
      ++count;
    }
  const float n = static_cast<float>(count);
  fx /= n, fy /= n, texture /= n;
  Sample out;
  // One non-finite flow value spoils the mean, so the point stays unusable with weight 0.
  if (!std::isfinite(fx) || !std::isfinite(fy)) return out;
  // Picture rows grow downwards, hence the minus for north. Columns draw together towards the
  // poles, hence the cosine for east: 3 pixels sideways are about 0.0196 radians at the horizon
  // and half that at 60 degrees.
  const double a = double(fy) * -kPi / 480, b = double(fx) * 2 * kPi / 960 * s.cos_latitude;
  out.m = add(scale(s.north, a), scale(s.east, b));
  out.usable = texture >= 2;
  out.weight = out.usable ? 1 : 0;
  return out;
}

// Eigenvectors of a symmetric 3 x 3 matrix by cyclic Jacobi rotations; M
// ends (nearly) diagonal with its eigenvalues.
Mat3 jacobi_eigenvectors(Mat3& M) {
  Mat3 V = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < 30; ++sweep) {
    if (std::abs(M[0][1]) + std::abs(M[0][2]) + std::abs(M[1][2]) < 1e-18) break;
    for (const auto& [p, q] : pairs) {
      if (std::abs(M[p][q]) <= 1e-300) continue;
      const double theta = (M[q][q] - M[p][p]) / (2 * M[p][q]);
      const double sign = theta >= 0 ? 1 : -1;
      // The smaller of the two roots that bring M[p][q] to zero, so the turn is at most 45
      // degrees; theta = 0 gives exactly 45.
      const double tau = sign / (std::abs(theta) + std::sqrt(theta * theta + 1));
      const double cs = 1 / std::sqrt(tau * tau + 1), sn = tau * cs;
      auto rotate_columns = [&](Mat3& A) {
        for (int k = 0; k < 3; ++k) {
          const double akp = A[k][p], akq = A[k][q];
          A[k][p] = cs * akp - sn * akq;
          A[k][q] = sn * akp + cs * akq;
        }
      };
      // Columns, then rows, keep M symmetric. V takes only the column step, so its columns end as
      // the eigenvectors in the order of M's diagonal.
      rotate_columns(M);
      for (int k = 0; k < 3; ++k) {
        const double mpk = M[p][k], mqk = M[q][k];
        M[p][k] = cs * mpk - sn * mqk;
        M[q][k] = sn * mpk + cs * mqk;
      }
      rotate_columns(V);
    }
  }
  return V;
}

// The direction least aligned with the planes of flow and view: t . c = 0.
Vec3 travel_direction(std::span<const FlowSample> grid, const std::vector<Sample>& samples, const Vec3& w) {
  Mat3 M{};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!(samples[i].weight > 0)) continue;
    // Adding w x d takes the camera's rotation out. What is left for a static point lies in the
    // plane of d and t, so the normal c is perpendicular to t.
    const Vec3 u = add(samples[i].m, cross(w, grid[i].direction));
    const Vec3 c = cross(grid[i].direction, u);
    const double length = norm(c);
    if (!(length >= 1e-7)) continue;
    // The cap at 0.02 radians stops a few large movements from outweighing the rest.
    const double a = samples[i].weight * std::min(length, 0.02);
    const Vec3 k = scale(c, 1 / length);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) M[r][col] += a * k[r] * k[col];
  }
  const Mat3 V = jacobi_eigenvectors(M);
  // The smallest eigenvalue marks the direction closest to perpendicular to all the normals. If no
  // point counted, M is zero and t comes out as (1, 0, 0).
  int smallest = 0;
  for (int i = 1; i < 3; ++i)
    if (M[i][i] < M[smallest][smallest]) smallest = i;
  Vec3 t{V[0][smallest], V[1][smallest], V[2][smallest]};
  const double length = norm(t);
  if (length > 0) t = scale(t, 1 / length);
  return t;
}

double det3(const Mat3& a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The rotation that best removes the flow across the planes through t.
Vec3 solve_rotation(std::span<const FlowSample> grid, const std::vector<Sample>& samples, const Vec3& t,
                    const Vec3& w) {
  Mat3 A{};
  Vec3 rhs{};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double weight = samples[i].weight;
    if (!(weight > 0)) continue;
    const Vec3& d = grid[i].direction;
    // The residual t . (d x (m + w x d)) expands to base + g . w, which is linear in w. The sums
    // below are its weighted normal equations.
    const Vec3 g = sub(t, scale(d, dot(t, d)));
    const double base = dot(t, cross(d, samples[i].m));
    for (int r = 0; r < 3; ++r) {
      rhs[r] -= weight * base * g[r];
      for (int c = 0; c < 3; ++c) A[r][c] += weight * g[r] * g[c];
    }
  }
  const double det = det3(A);
  // With too few or too similar points the system has no single answer, so the previous rotation
  // stands.
  if (std::abs(det) < 1e-18) return w;
  Vec3 out;
  for (int k = 0; k < 3; ++k) {
    Mat3 Ak = A;
    for (int r = 0; r < 3; ++r) Ak[r][k] = rhs[r];
    out[k] = det3(Ak) / det;
  }
  return out;
}

double residual(const FlowSample& s, const Sample& sample, const Vec3& t, const Vec3& w) {
  return dot(t, cross(s.direction, add(sample.m, cross(w, s.direction))));
}

// Residuals are taken for all usable points, even those now at weight 0, so a rejected point can
// come back once the estimate improves.
void reweight(std::span<const FlowSample> grid, std::vector<Sample>& samples, const Vec3& t, const Vec3& w) {
  std::vector<double> residuals(samples.size(), 0), magnitudes;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i].usable) {
      residuals[i] = residual(grid[i], samples[i], t, w);
      magnitudes.push_back(std::abs(residuals[i]));
    }
  // 1.4826 scales a median of absolute values to a standard deviation for normal noise. The floor
  // keeps a near-perfect fit from rejecting points over tiny differences.
  const double spread = std::max(1.4826 * row_workers::median_of(magnitudes), 0.0002);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i].usable) continue;
    const double q = std::abs(residuals[i]) / (2.5 * spread);
    // At the floor the cutoff is 2.5 * 0.0002 = 0.0005: a residual of 0.00025 gives q = 0.5 and
    // weight 0.5625, and one of 0.0005 or more gives 0.
    samples[i].weight = q < 1 ? (1 - q * q) * (1 - q * q) : 0;
  }
}

}  // namespace

std::vector<FlowSample> build_flow_sample_grid() {
  std::vector<FlowSample> grid;
  grid.reserve(kGridSize);
  for (std::uint32_t y = 4; y < kSmallHeight; y += 8) {
    const double lat = kPi / 2 - (y + 0.5) * kPi / kSmallHeight;
    const double degrees = lat * kDegrees;
    // Keeps 42 rows, from 84 (about 58.3 degrees) to 412 (about -64.7); times 120 columns that is
    // the 5040 reserved.
    if (degrees < -65 || degrees > 60) continue;
    for (std::uint32_t x = 4; x < kSmallWidth; x += 8) {
      const double lon = (x + 0.5) * 2 * kPi / kSmallWidth - kPi;
      const double cl = std::cos(lat), sl = std::sin(lat), co = std::cos(lon), so = std::sin(lon);
      grid.push_back({x, y, {cl * so, sl, cl * co}, {co, 0, -so}, {-sl * so, cl, -sl * co}, lat, cl});
    }
  }
  return grid;
}

FrameMotion estimate_frame_motion(std::span<const FlowSample> grid, std::span<const float> flow,
                                  std::span<const float> older_luma, double older_time, double newer_time,
                                  std::uint64_t newer_row) {
  std::vector<Sample> samples;
  samples.reserve(grid.size());
  std::size_t usable = 0;
  for (const FlowSample& s : grid) {
    samples.push_back(sample_flow(s, flow, older_luma));
    usable += samples.back().usable;
  }

  Vec3 w{0, 0, 0}, t{1, 0, 0};
  for (int iteration = 1; iteration <= kIterations; ++iteration) {
    t = travel_direction(grid, samples, w);
    w = solve_rotation(grid, samples, t, w);
    // Skipped in the last round, so the weights that pick the inliers below are the ones t and w
    // were solved with.
    if (iteration < kIterations) reweight(grid, samples, t, w);
  }

  // The sign of travel that most static points agree with.
  double positive = 0, negative = 0;
  std::vector<std::size_t> inliers;
  std::vector<double> lengths;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!(samples[i].weight > 0.3)) continue;
    inliers.push_back(i);
    const Vec3& d = grid[i].direction;
    const Vec3 u = add(samples[i].m, cross(w, d));
    // An eigenvector has no sign of its own. Static points drift away from the direction of
    // travel, so p is positive when t points the right way. Larger movements count for more, and
    // flipping t leaves w valid.
    const double p = dot(sub(scale(d, dot(t, d)), t), u);
    if (p > 0) positive += p;
    else negative += std::abs(p);
    lengths.push_back(norm(u));
  }
  if (negative > positive) t = scale(t, -1);

  // Ground points below the horizon: travel in camera heights.
  std::vector<double> ground;
  for (std::size_t i : inliers) {
    const FlowSample& s = grid[i];
    const double degrees = s.latitude * kDegrees;
    const Vec3 u = add(samples[i].m, cross(w, s.direction));
    const Vec3 g = sub(scale(s.direction, dot(t, s.direction)), t);
    // Points within about 20 degrees of the line of travel barely move, so dividing by their small
    // g would magnify noise.
    if (!(norm(g) >= 0.35) || !(degrees > -62 && degrees < -25)) continue;
    // The first quotient is travel over distance to the point; dividing by the sine of the angle
    // below the horizon turns it into camera heights. At 30 degrees down, 0.01 becomes 0.02.
    ground.push_back(dot(g, u) / dot(g, g) / -std::sin(s.latitude));
  }
  std::ranges::sort(ground);

  // The floor avoids dividing by zero when both frames carry the same time.
  const double dt = std::max(newer_time - older_time, 1e-6);
  FrameMotion motion;
  // With fewer than 30 ground points values stays empty. With exactly 30 the picks are elements 6,
  // 10 and 15 of the sorted list.
  if (ground.size() >= 30) {
    constexpr double fractions[] = {0.2, 0.35, 0.5};
    for (double q : collect_quantile_picks(ground, fractions)) motion.values.push_back(round_to(q / dt, 1e4));
  }
  motion.time = round_to((older_time + newer_time) * 0.5, 1000);
  motion.row = newer_row;
  motion.direction = t;
  for (int k = 0; k < 3; ++k) motion.rotation[k] = round_to(w[k] * kDegrees / dt, 100);
  // Not a sample weight: the median movement left after rotation is removed, in degrees per
  // second.
  motion.weight = round_to(row_workers::median_of(lengths) * kDegrees / dt, 100);
  motion.inlier_share = usable == 0 ? 0 : round_to(double(inliers.size()) / double(usable), 1000);
  // Integer division: for 5040 points at least 505 must be usable. The other fields are filled in
  // either way.
  motion.valid = usable > grid.size() / 10;
  return motion;
}

std::vector<double> collect_quantile_picks(std::span<const double> sorted_values, std::span<const double> fractions) {
  std::vector<double> picks;
  picks.reserve(fractions.size());
  if (sorted_values.empty()) return picks;
  const double n = static_cast<double>(sorted_values.size());
  for (double f : fractions) {
    // A fraction outside 0..1 must not read past the list: clamp to its ends.
    const double position = n * f;
    // Negative and NaN positions fail the test and take the first element, so neither reaches the
    // cast.
    std::size_t index = position > 0 ? static_cast<std::size_t>(position) : 0;
    if (index >= sorted_values.size()) index = sorted_values.size() - 1;
    picks.push_back(sorted_values[index]);
  }
  return picks;
}

}  // namespace lumivora::tour_motion
