/*
 * Paints a flat picture onto a panorama by working backwards: each candidate panorama pixel is
 * projected into the picture, weighted by mask and opacity, sampled and blended in place. Going
 * from destination to source leaves no holes, however the picture is stretched. Samples stay
 * premultiplied until the blend converts them back to straight colour.
 */
#include "photo_composition/tangent_warp.h"

#include <algorithm>
#include <cmath>

namespace lumivora::photo_composition {
namespace {

std::uint8_t unit_to_byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(std::clamp(value, 0.0, 1.0) * 255.0), 0.0, 255.0));
}

}  // namespace

Premultiplied sample_bilinear_premultiplied(const RgbaImage& image, double u, double v) {
  const double w = image.width, h = image.height;
  // Pixel centres sit at half positions: in a picture 4 wide, u = 0.5 gives x = 1.5, an even mix
  // of columns 1 and 2.
  const double x = std::min(std::max(w * u - 0.5, 0.0), w - 1.0);
  const double y = std::min(std::max(h * v - 0.5, 0.0), h - 1.0);
  const auto x0 = static_cast<std::uint32_t>(std::floor(x));
  const auto y0 = static_cast<std::uint32_t>(std::floor(y));
  const std::uint32_t x1 = std::min(x0 + 1, image.width - 1);
  const std::uint32_t y1 = std::min(y0 + 1, image.height - 1);
  const double fx = x - x0, fy = y - y0;
  Premultiplied sum;
  auto add = [&](std::uint32_t px, std::uint32_t py, double weight) {
    const std::uint8_t* p = image.pixels.data() + (std::size_t{py} * image.width + px) * 4;
    const double alpha = p[3] / 255.0;
    // Colour is scaled by alpha before averaging, so hidden colour in transparent pixels cannot
    // tint the edges.
    sum.r += weight * (p[0] / 255.0 * alpha);
    sum.g += weight * (p[1] / 255.0 * alpha);
    sum.b += weight * (p[2] / 255.0 * alpha);
    sum.a += weight * alpha;
  };
  add(x0, y0, (1 - fx) * (1 - fy));
  add(x1, y0, fx * (1 - fy));
  add(x0, y1, (1 - fx) * fy);
  add(x1, y1, fx * fy);
  return sum;
}

double mask_weight(const GreyImage& mask, double u, double v) {
  // Rounding sends halves away from zero, so u = 0 gives -1 and needs the clamp to reach column 0.
  const double ix = std::clamp(std::round(u * mask.width - 0.5), 0.0, mask.width - 1.0);
  const double iy = std::clamp(std::round(v * mask.height - 0.5), 0.0, mask.height - 1.0);
  return mask.at(static_cast<std::uint32_t>(ix), static_cast<std::uint32_t>(iy)) / 255.0;
}

void composite_source_over(std::uint8_t* pixel, const Premultiplied& source, double weight) {
  const double alpha = std::clamp(source.a * weight, 0.0, 1.0);
  if (!(alpha > 0)) return;
  const double destination_alpha = pixel[3] / 255.0;
  const double out_alpha = alpha + destination_alpha * (1.0 - alpha);
  if (!(out_alpha > 0)) {
    std::fill(pixel, pixel + 4, std::uint8_t{0});
    return;
  }
  const double channels[3] = {source.r, source.g, source.b};
  for (int c = 0; c < 3; ++c) {
    const double kept = pixel[c] / 255.0 * destination_alpha * (1.0 - alpha);
    // Dividing by the resulting alpha restores straight colour. Over an opaque 100, an opaque 200
    // at weight 0.5 gives 150.
    pixel[c] = unit_to_byte((kept + channels[c] * weight) / out_alpha);
  }
  pixel[3] = unit_to_byte(out_alpha);
}

void warp_tangent_image_onto_panorama(RgbaPixels panorama, const RgbaImage& source, const GreyImage* mask,
                                      const TangentBasis& basis, double opacity) {
  if (panorama.width == 0 || panorama.height == 0 || source.width == 0 || source.height == 0) return;
  const PanoramaAngles angles(panorama.width, panorama.height);
  // The cap reaches the picture's corners, its farthest points, whatever the roll: half-extents of
  // 1 and 1 give about 54.7 degrees.
  const double cap = std::atan(std::hypot(basis.tan_half_x, basis.tan_half_y));
  for (const TileRect& tile : tiles_touching_cap(panorama.width, panorama.height, basis.forward, cap)) {
    for (std::uint32_t y = tile.y0; y < tile.y1; ++y) {
      for (std::uint32_t x = tile.x0; x < tile.x1; ++x) {
        const auto at = project_into_placement(angles.direction(x, y), basis);
        if (!at) continue;
        const double weight = (mask != nullptr ? mask_weight(*mask, at->u, at->v) : 1.0) * opacity;
        // Masked-out pixels leave before the costlier bilinear sample.
        if (!(weight > 0)) continue;
        const Premultiplied sample = sample_bilinear_premultiplied(source, at->u, at->v);
        if (!(sample.a > 0)) continue;
        composite_source_over(panorama.pixel(x, y), sample, weight);
      }
    }
  }
}

}  // namespace lumivora::photo_composition
