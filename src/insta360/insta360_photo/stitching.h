#pragma once
// Dual-fisheye stitching: a seam fit that estimates how far away the scene is
// around the circle where the lenses meet, and a renderer that computes each
// equirectangular pixel from the lens images with a narrow feather across the
// seam. Both spread their work over scoped threads and give the same bytes
// for any worker count (`workers` 0 = parallel_worker_count()).
#include <cstdint>
#include <vector>

#include "row_workers/rgb_image.h"
#include "video/lens_models.h"

namespace lumivora::insta360_photo {

using row_workers::RgbImage;
using video::FisheyeLens;
using video::LensRig;
using video::Mat3;
using video::StitchSeam;

// Where one lens's tile lies in the picture, as pixel arithmetic.
struct LensSampleWindow {
  double ox = 0, oy = 0;  // offset
  double sx = 0, sy = 0;  // scale (negative for a mirrored tile)
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
};

struct Rgb {
  double r = 0, g = 0, b = 0;
};

LensSampleWindow lens_sample_window(const FisheyeLens& lens, std::uint32_t width, std::uint32_t height);
// Bilinear sample at normalised tile coordinates, clamped into the tile.
Rgb sample_rgb_bilinear(const LensSampleWindow& window, const RgbImage& picture, double x, double y);

StitchSeam default_stitch_seam(const std::vector<FisheyeLens>& lenses);
StitchSeam fit_stitch_seam(const RgbImage& picture, const std::vector<FisheyeLens>& lenses, unsigned workers = 0);
// `rotation` takes output directions to the rig's world frame; width and height >= 1.
RgbImage render_stitched_rows(const RgbImage& picture, const std::vector<FisheyeLens>& lenses, const Mat3& rotation,
                              const StitchSeam& seam, std::uint32_t width, std::uint32_t height, unsigned workers = 0);
RgbImage render_equirect_from_lenses(const LensRig& rig, const RgbImage& picture, const Mat3& rotation,
                                     std::uint32_t width, std::uint32_t height, bool refit);

// The inverse distance the renderer uses for a world direction U (unit length).
double seam_inverse_distance(const StitchSeam& seam, const video::Vec3& U);

}  // namespace lumivora::insta360_photo
