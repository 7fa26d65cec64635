// The seam fit: luma pairs of both lenses along a ±4° band around the seam
// circle, for nine candidate inverse distances, scored by correlation and
// joined into one smooth ring of choices.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>

#include "insta360_photo/stitching.h"
#include "insta360_photo/seam_costs.h"
#include "row_workers/row_parallel.h"

namespace lumivora::insta360_photo {
namespace {

using video::Vec3;
// Vec3 is a std::array, so lookup by argument never finds this operator.
using video::operator+;  // NOLINT(misc-unused-using-decls)

constexpr int kSegments = 24;
constexpr int kColumnsPerSegment = 300;
// 24 segments of 300 columns make 7200 columns round the seam, 0.05° each, so a segment spans 15°.
constexpr int kColumns = kSegments * kColumnsPerSegment;
// Must equal the size of the table in FitInputs, which runs from -16 to 16.
constexpr int kBands = 33;
constexpr int kCandidates = 9;
// Inverse distances, so 0 means infinitely far. The entry at index 4, 0.5, is also the default
// depth.
constexpr std::array<double, kCandidates> kCandidateDepths = {0, 0.1, 0.2, 1.0 / 3.0, 0.5, 0.7, 1, 1.4, 2};

using insta360_photo::SeamCell;
using SegmentCells = std::array<SeamCell, kCandidates>;

bool lens_sees(const FisheyeLens& lens, const video::LensProjection& p) {
  // The ray must lie within the lens's field and land inside its tile.
  return p.Z >= lens.min_axis_cos && p.u >= 0 && p.u <= 1 && p.v >= 0 && p.v <= 1;
}

double luma(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Holds references to the picture and lenses, which must outlive the fit. The workers share one
// instance and only read it.
struct FitInputs {
  const RgbImage& picture;
  const std::vector<FisheyeLens>& lenses;
  std::array<LensSampleWindow, 2> windows;
  Vec3 u, w, axis;
  std::vector<insta360_photo::SineCosine> bands = insta360_photo::angle_sine_cosine_table(-16, 16);
};

SegmentCells accumulate_segment(const FitInputs& in, int segment) {
  SegmentCells cells{};
  for (int c = 0; c < kColumnsPerSegment; ++c) {
    const int g = segment * kColumnsPerSegment + c;
    // Takes the middle of the column: column 0 lies half a column after -180°, and segment 1
    // starts at -165°.
    const double theta = ((g + 0.5) / kColumns) * 2 * std::numbers::pi - std::numbers::pi;
    const Vec3 h = video::scaled(in.u, std::cos(theta)) + video::scaled(in.w, std::sin(theta));
    for (int b = 0; b < kBands; ++b) {
      // Tilts the seam direction towards the axis by the band's angle.
      const Vec3 ray = video::scaled(in.axis, in.bands[b].sine) + video::scaled(h, in.bands[b].cosine);
      for (int k = 0; k < kCandidates; ++k) {
        const auto p0 = video::project_ray_to_lens(in.lenses[0], ray, kCandidateDepths[k]);
        if (!lens_sees(in.lenses[0], p0)) continue;
        const auto p1 = video::project_ray_to_lens(in.lenses[1], ray, kCandidateDepths[k]);
        // A sample counts only when both lenses see it, so both sums of a cell cover the same
        // rays.
        if (!lens_sees(in.lenses[1], p1)) continue;
        const double a = luma(sample_rgb_bilinear(in.windows[0], in.picture, p0.u, p0.v));
        const double bb = luma(sample_rgb_bilinear(in.windows[1], in.picture, p1.u, p1.v));
        SeamCell& cell = cells[k];
        cell.n += 1;
        cell.sum1 += a;
        cell.sum2 += bb;
        cell.sumsq1 += a * a;
        cell.sumsq2 += bb * bb;
        cell.sumprod += a * bb;
      }
    }
  }
  return cells;
}

// The ring of choices with the least data cost plus a small pull towards 0.5
// and a smoothness cost between neighbours; ties go to earlier candidates.
std::array<int, kSegments> cyclic_path(const std::array<std::array<double, kCandidates>, kSegments>& data) {
  // Weak enough to matter only in near ties: at most 0.00015, for a depth of 2.
  auto prior = [](int k) { return 1e-4 * std::abs(kCandidateDepths[k] - 0.5); };
  // A move from 0.5 to 1 costs 0.01, so a segment leaves its neighbours only when its own costs
  // gain more than that.
  auto step = [](int i, int k) { return 0.02 * std::abs(kCandidateDepths[i] - kCandidateDepths[k]); };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double best = kInf;
  std::array<int, kSegments> path;
  // Index 4 is depth 0.5, which stands if no ring scores below infinity.
  path.fill(4);
  std::array<std::array<int, kCandidates>, kSegments> back{};
  // A ring has no natural start, so each first choice is tried in turn. Leaving only cost[s]
  // finite forces the path through s at segment 0, and the closing step then charges the jump from
  // the last segment back to s.
  for (int s = 0; s < kCandidates; ++s) {
    std::array<double, kCandidates> cost;
    cost.fill(kInf);
    cost[s] = prior(s) + data[0][s];
    for (int j = 1; j < kSegments; ++j) {
      std::array<double, kCandidates> next;
      for (int k = 0; k < kCandidates; ++k) {
        double low = cost[0] + step(0, k);
        int from = 0;
        for (int i = 1; i < kCandidates; ++i) {
          const double v = cost[i] + step(i, k);
          if (v < low) low = v, from = i;
        }
        // Remembers the best predecessor of candidate k at segment j, for tracing the path back.
        back[j][k] = from;
        next[k] = low + prior(k) + data[j][k];
      }
      cost = next;
    }
    for (int e = 0; e < kCandidates; ++e) {
      const double total = cost[e] + step(e, s);
      if (total < best) {
        best = total;
        path[kSegments - 1] = e;
        // Traced at once, because the next first choice overwrites `back`.
        for (int j = kSegments - 1; j >= 1; --j) path[j - 1] = back[j][path[j]];
      }
    }
  }
  return path;
}

}  // namespace

StitchSeam default_stitch_seam(const std::vector<FisheyeLens>& lenses) {
  StitchSeam seam;
  seam.depths.fill(0.5);
  seam.frame = video::seam_frame_from_lenses(lenses);
  seam.base_depth = 0.5;
  return seam;
}

StitchSeam fit_stitch_seam(const RgbImage& picture, const std::vector<FisheyeLens>& lenses, unsigned workers) {
  StitchSeam seam = default_stitch_seam(lenses);
  const Vec3 zero{0, 0, 0};
  // The fit compares exactly two lenses; any other number keeps the default seam.
  if (lenses.size() != 2 || (lenses[0].lens_offset == zero && lenses[1].lens_offset == zero)) return seam;

  const Mat3& f = seam.frame;
  // The initialisers follow the member order of FitInputs, with the frame's three rows as u, w and
  // axis. `bands` is left to its default.
  FitInputs in{picture,
               lenses,
               {lens_sample_window(lenses[0], picture.width, picture.height),
                lens_sample_window(lenses[1], picture.width, picture.height)},
               {f[0], f[1], f[2]},
               {f[3], f[4], f[5]},
               {f[6], f[7], f[8]}};
  std::array<SeamCell, kSegments * kCandidates> cells{};
  std::mutex cells_lock;
  const unsigned count = workers == 0 ? row_workers::parallel_worker_count() : workers;
  row_workers::run_chunks(
      kSegments,
      [&](std::size_t index) {
        const int segment = static_cast<int>(index);
        // The costly sampling runs outside the lock, which covers only the copy into the segment's
        // own nine cells.
        SegmentCells local = accumulate_segment(in, segment);
        std::lock_guard hold(cells_lock);
        std::ranges::copy(local, cells.begin() + segment * kCandidates);
      },
      count);

  // A segment with too few or too flat samples costs nothing for any candidate.
  std::array<std::array<double, kCandidates>, kSegments> data{};
  bool any = false;
  // The cells lie segment by segment, nine to a row, so grid[j] belongs to segment j.
  const auto grid = insta360_photo::collect_seam_cost_grid(cells, kCandidates);
  for (int j = 0; j < kSegments; ++j)
    if (grid[j]) std::ranges::copy(*grid[j], data[j].begin()), any = true;
  // Without a single usable segment there is nothing to weigh, and the default seam is returned.
  if (!any) return seam;

  const auto path = cyclic_path(data);
  for (int j = 0; j < kSegments; ++j) seam.depths[j] = kCandidateDepths[path[j]];
  auto sorted = seam.depths;
  std::ranges::sort(sorted);
  // The upper of the two middle values of 24: twelve depths of 0.2 and twelve of 0.5 give 0.5.
  seam.base_depth = sorted[12];
  return seam;
}

}  // namespace lumivora::insta360_photo
