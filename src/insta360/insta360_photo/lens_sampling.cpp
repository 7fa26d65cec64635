// Where each lens tile lies in the decoded picture, and its bilinear sampler.
#include <algorithm>
#include <cmath>

#include "insta360_photo/stitching.h"

namespace lumivora::insta360_photo {

// `rect` holds the tile's origin and extent as fractions of the picture. For a width of 6000, an
// origin of 0.5 and an extent of 0.5 give ox 2999.5, sx 3000 and the pixel range 3000 to 5999.
LensSampleWindow lens_sample_window(const FisheyeLens& lens, std::uint32_t width, std::uint32_t height) {
  const double W = width, H = height;
  const double xs = lens.rect[0], ys = lens.rect[1], xe = lens.rect[2], ye = lens.rect[3];
  LensSampleWindow w;
  // The half pixel puts whole coordinates at pixel centres.
  w.ox = xs * W - 0.5;
  w.oy = ys * H - 0.5;
  w.sx = xe * W;
  w.sy = ye * H;
  // A negative extent runs the tile backwards, so the bounds are taken from whichever end is
  // smaller.
  w.xmin = std::round(std::min(xs, xs + xe) * W);
  // Never below xmin, because std::clamp needs ordered bounds.
  w.xmax = std::max(std::round(std::max(xs, xs + xe) * W) - 1, w.xmin);
  w.ymin = std::round(std::min(ys, ys + ye) * H);
  w.ymax = std::max(std::round(std::max(ys, ys + ye) * H) - 1, w.ymin);
  return w;
}

Rgb sample_rgb_bilinear(const LensSampleWindow& w, const RgbImage& picture, double x, double y) {
  x = std::clamp(x, 0.0, 1.0);
  y = std::clamp(y, 0.0, 1.0);
  // Staying within the tile keeps the other lens's pixels out of the blend.
  const double px = std::clamp(x * w.sx + w.ox, w.xmin, w.xmax);
  const double py = std::clamp(y * w.sy + w.oy, w.ymin, w.ymax);
  const double x0 = std::floor(px), y0 = std::floor(py);
  // At the tile's last pixel there is no right neighbour, so x0 is used twice; fx is 0 there.
  const double x1 = w.xmax >= x0 + 1 ? x0 + 1 : x0;
  const double y1 = w.ymax >= y0 + 1 ? y0 + 1 : y0;
  const double fx = px - x0, fy = py - y0;
  const std::size_t stride = std::size_t{picture.width} * 3;
  const std::uint8_t* p00 =
      picture.pixels.data() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0) * 3;
  const std::uint8_t* p10 =
      picture.pixels.data() + static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x1) * 3;
  const std::uint8_t* p01 =
      picture.pixels.data() + static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x0) * 3;
  const std::uint8_t* p11 =
      picture.pixels.data() + static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x1) * 3;
  double c[3];
  for (int k = 0; k < 3; ++k)
    c[k] = (1 - fy) * ((1 - fx) * p00[k] + fx * p10[k]) + fy * ((1 - fx) * p01[k] + fx * p11[k]);
  return {c[0], c[1], c[2]};
}

}  // namespace lumivora::insta360_photo
