/*
 * Packs lens terms into flat blocks of 35 numbers, turns those blocks into pixel rectangles, and
 * scores how badly two lenses agree along a seam. Rotations are built first and handed to the
 * block builder by position, together with the offsets; the finished blocks then feed the
 * rectangles. Those rectangles point back into the block array, so it must stay alive and unmoved
 * while they are in use. Number parsing, the angle table and the seam costs stand apart, and no
 * state is kept between calls.
 */
#include "model_helpers/stitching_blocks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace lumivora::model_helpers {

// The result has one entry per piece, in order, so a bad piece turns into NaN instead of shifting
// the later ones.
std::vector<double> parse_number_list(std::span<const std::string_view> pieces) {
  std::vector<double> numbers;
  numbers.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    double value = std::numeric_limits<double>::quiet_NaN();
    std::string_view digits = piece;
    // std::from_chars takes a minus sign but no leading plus, so the plus is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);  // an explicit plus sign is a number too
    double parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // The whole piece must be used up: "1.5x" parses as 1.5 but stops before the x, so it stays
    // NaN.
    if (!digits.empty() && error == std::errc{} && end == digits.data() + digits.size()) value = parsed;
    numbers.push_back(value);
  }
  return numbers;
}

namespace {

// Computes r * transpose(a) * b. When a and b are the same rotation they cancel and r comes back.
Matrix3 rotate_into_rig(const Matrix3& r, const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      for (int j = 0; j < 3; ++j) {
        double inner = 0;
        // Entry (row, j) of r * transpose(a); reading a along its own row j is what transposes it.
        for (int k = 0; k < 3; ++k) inner += a[j * 3 + k] * r[row * 3 + k];
        sum += inner * b[j * 3 + col];
      }
      out[row * 3 + col] = sum;
    }
  }
  return out;
}

}  // namespace

// Entry n belongs to lens first_lens + n, and the callback receives that full index. first_lens +
// lens_count must not exceed lenses.size(), since the span is not checked.
std::vector<Matrix3> collect_lens_rotations(std::span<const LensTerms> lenses, std::size_t first_lens,
                                            std::size_t lens_count, const Matrix3& a, const Matrix3& b,
                                            const EulerRotation& rotation) {
  std::vector<Matrix3> matrices;
  for (std::size_t n = 0; n < lens_count; ++n) {
    const std::size_t i = first_lens + n;
    matrices.push_back(rotate_into_rig(rotation(lenses[i].rotation_degrees, i, lens_count), a, b));
  }
  return matrices;
}

// Slots: 0-3 pixel transform, 4-7 thin prism, 8-11 tile x, y, width and height, 12-15 tangential,
// 16-24 rotation, 25-27 rotated offset, 28 model, 29-33 radial, 34 the cosine limit. Lenses are
// indexed from first_lens, but rotations and offsets from 0, and both need lens_count entries.
std::vector<LensSamplingBlock> build_lens_sampling_blocks(std::span<const LensTerms> lenses, std::size_t first_lens,
                                                          std::size_t lens_count, bool mirror_first_lens,
                                                          const LensPixelTransform& pixel_transform,
                                                          std::span<const Matrix3> rotations,
                                                          std::span<const Vector3> offsets) {
  std::vector<LensSamplingBlock> blocks;
  const double count = static_cast<double>(lens_count);
  for (std::size_t n = 0; n < lens_count; ++n) {
    const std::size_t i = first_lens + n;
    const LensTerms& lens = lenses[i];
    LensSamplingBlock block{};
    const auto transform = pixel_transform(i, lens_count);
    std::copy(transform.begin(), transform.end(), block.begin());
    std::copy(lens.thin_prism.begin(), lens.thin_prism.end(), block.begin() + 4);
    // A mirrored first lens reads the same slice from right to left.
    const bool mirrored = mirror_first_lens && i == 0;
    // With two lenses, lens 1 gets x = 0.5 and width 0.5. A mirrored lens 0 gets x = 0.5 and width
    // -0.5, covering 0.5 back to 0.
    block[8] = mirrored ? 1.0 / count : static_cast<double>(i) / count;
    block[9] = 0;
    block[10] = mirrored ? -1.0 / count : 1.0 / count;
    block[11] = 1;
    std::copy(lens.tangential.begin(), lens.tangential.end(), block.begin() + 12);
    const Matrix3& m = rotations[n];
    std::copy(m.begin(), m.end(), block.begin() + 16);
    const Vector3& v = offsets[n];
    for (int row = 0; row < 3; ++row) {
      block[25 + row] = m[row * 3] * v[0] + m[row * 3 + 1] * v[1] + m[row * 3 + 2] * v[2];
    }
    // One slot carries both model and xi: -1 marks model 1, while model 0 stores xi with negative
    // values raised to 0, so the two cannot be confused.
    block[28] = lens.model == 1 ? -1.0 : (lens.xi > 0 ? lens.xi : 0.0);
    std::copy(lens.radial.begin(), lens.radial.end(), block.begin() + 29);
    block[34] = kCos100Degrees;
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<RegionRect> round_region_rects(std::span<const LensSamplingBlock> blocks, double image_width,
                                           double image_height) {
  std::vector<RegionRect> rects;
  // Iterating by reference matters, because the address of the caller's element is stored in the
  // rectangle.
  for (const LensSamplingBlock& block : blocks) {
    const double x = block[8], y = block[9], w = block[10], h = block[11];
    RegionRect rect;
    rect.block = &block;
    // The half pixel shift puts whole coordinates on pixel centres. A mirrored tile keeps its
    // negative width here: x = 0.5, w = -0.5 in a 1000 pixel image gives origin 499.5 and width
    // -500.
    rect.origin_x = x * image_width - 0.5;
    rect.origin_y = y * image_height - 0.5;
    rect.width = w * image_width;
    rect.height = h * image_height;
    // The bounds need ascending order, so min and max undo the mirroring: the same tile covers 0
    // to 499 and its neighbour starts at 500. A tile thinner than a pixel still keeps right >=
    // left.
    rect.left = std::round(std::min(x, x + w) * image_width);
    rect.right = std::max(rect.left, std::round(std::max(x, x + w) * image_width) - 1);
    rect.top = std::round(std::min(y, y + h) * image_height);
    rect.bottom = std::max(rect.top, std::round(std::max(y, y + h) * image_height) - 1);
    rects.push_back(rect);
  }
  return rects;
}

// The pair for k is at index k - first, and k = 4 is one degree. An empty range gives an empty
// table.
std::vector<SineCosine> angle_sine_cosine_table(int first, int last) {
  std::vector<SineCosine> table;
  for (long k = first; k <= last; ++k) {
    const double a = static_cast<double>(k) * 0.25 * M_PI / 180.0;
    table.push_back({std::sin(a), std::cos(a)});
  }
  return table;
}

std::optional<std::vector<double>> collect_seam_costs(std::span<const SeamCell> cells) {
  std::vector<double> costs;
  costs.reserve(cells.size());
  for (const SeamCell& cell : cells) {
    // The negated comparison also refuses a NaN count. One unusable cell rejects the whole list,
    // so costs from different lists always cover the same number of cells as their input.
    if (!(cell.n >= 100)) return std::nullopt;
    const double mean1 = cell.sum1 / cell.n, mean2 = cell.sum2 / cell.n;
    const double variance1 = cell.sumsq1 / cell.n - mean1 * mean1;
    const double variance2 = cell.sumsq2 / cell.n - mean2 * mean2;
    if (variance1 < 9 || variance2 < 9) return std::nullopt;
    // Covariance over the product of the deviations: variances of 16 and a covariance of 12 give 1
    // - 12 / 16 = 0.25. Matching cells cost 0, unrelated ones 1, opposite ones 2. The variance
    // floor above keeps the divisor away from zero.
    costs.push_back(1 - (cell.sumprod / cell.n - mean1 * mean2) / std::sqrt(variance1 * variance2));
  }
  return costs;
}

std::vector<std::optional<std::vector<double>>> collect_seam_cost_grid(std::span<const SeamCell> cells,
                                                                       std::size_t row_width) {
  std::vector<std::optional<std::vector<double>>> grid;
  // A width of zero would never advance the loop below.
  if (row_width == 0) return grid;
  for (std::size_t start = 0; start + row_width <= cells.size(); start += row_width) {
    // A refused row stays in the grid as nullopt, so the grid index remains the row number.
    grid.push_back(collect_seam_costs(cells.subspan(start, row_width)));
  }
  return grid;
}

}  // namespace lumivora::model_helpers
