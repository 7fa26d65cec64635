#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Per-lens number blocks, pixel regions, candidate seam angles and seam costs
// that the fisheye stitcher prepares before it renders rows.
namespace lumivora::model_helpers {

using Matrix3 = std::array<double, 9>;  // row by row
using Vector3 = std::array<double, 3>;

// The terms of one lens model that the sampling block carries.
struct LensTerms {
  int model = 0;  // 0: unified model with xi; 1: the model without xi
  double xi = 0.0;
  std::array<double, 5> radial{};  // k1..k5
  std::array<double, 4> tangential{};
  std::array<double, 4> thin_prism{};
  std::array<double, 3> rotation_degrees{};
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The video layer's lens geometry, handed in so the blocks stay independent of it.
// pixel transform: (lens index, lens count) -> scale x, scale y, offset x, offset y.
using LensPixelTransform = std::function<std::array<double, 4>(std::size_t lens_index, std::size_t lens_count)>;
// rotation: (three angles in degrees, lens index, lens count) -> 3 x 3 matrix.
using EulerRotation =
    std::function<Matrix3(const std::array<double, 3>& degrees, std::size_t lens_index, std::size_t lens_count)>;

inline constexpr std::size_t kLensBlockSize = 35;
using LensSamplingBlock = std::array<double, kLensBlockSize>;
inline constexpr double kCos100Degrees = -0.1736481776669303;

// One number per piece; a piece that is not a decimal number (an empty one too) gives NaN.
std::vector<double> parse_number_list(std::span<const std::string_view> pieces);

// For lens i: R x A^T x B with R the lens's Euler rotation.
std::vector<Matrix3> collect_lens_rotations(std::span<const LensTerms> lenses, std::size_t first_lens,
                                            std::size_t lens_count, const Matrix3& a, const Matrix3& b,
                                            const EulerRotation& rotation);

std::vector<LensSamplingBlock> build_lens_sampling_blocks(std::span<const LensTerms> lenses, std::size_t first_lens,
                                                          std::size_t lens_count, bool mirror_first_lens,
                                                          const LensPixelTransform& pixel_transform,
                                                          std::span<const Matrix3> rotations,
                                                          std::span<const Vector3> offsets);

struct RegionRect {
  const LensSamplingBlock* block = nullptr;
  double origin_x = 0, origin_y = 0, width = 0, height = 0;
  double left = 0, right = 0, top = 0, bottom = 0;  // inclusive pixel bounds
};

std::vector<RegionRect> round_region_rects(std::span<const LensSamplingBlock> blocks, double image_width,
                                           double image_height);

struct SineCosine {
  double sine = 0;
  double cosine = 0;
};
// One pair per whole number k of [first, last], for the angle k quarter degrees.
std::vector<SineCosine> angle_sine_cosine_table(int first, int last);

struct SeamCell {
  double n = 0, sum1 = 0, sum2 = 0, sumsq1 = 0, sumsq2 = 0, sumprod = 0;
};

// 1 - correlation of the two lenses per cell; nullopt on the first cell with
// fewer than 100 samples or a variance below 9.
std::optional<std::vector<double>> collect_seam_costs(std::span<const SeamCell> cells);
// One entry per full row of `row_width` cells (row_width > 0); left-over cells are ignored.
std::vector<std::optional<std::vector<double>>> collect_seam_cost_grid(std::span<const SeamCell> cells,
                                                                       std::size_t row_width);

}  // namespace lumivora::model_helpers
