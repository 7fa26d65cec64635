#pragma once
// Drawing a placed picture onto panorama pixels: the bilinear sampler of
// premultiplied colour, the nearest-pixel mask weight, the source-over rule
// and the warp of a tangent-plane picture onto an equirectangular image.
//
// Compositing works on encoded (sRGB) values scaled to 0..1, never on linear
// light: over an opaque pixel the result is a plain linear blend.
#include "photo_composition/images.h"
#include "photo_composition/sphere_geometry.h"

namespace lumivora::photo_composition {

struct Premultiplied {
  double r = 0, g = 0, b = 0, a = 0;  // colour already multiplied by alpha, all 0..1
};

// Sample positions are clamped to the centres of the edge pixels (no wrap).
Premultiplied sample_bilinear_premultiplied(const RgbaImage& image, double u, double v);

// mask[round(v*H - 0.5)][round(u*W - 0.5)] / 255, indices clamped to the mask.
double mask_weight(const GreyImage& mask, double u, double v);

// Source-over of a premultiplied sample with weight w onto one RGBA pixel.
void composite_source_over(std::uint8_t* pixel, const Premultiplied& source, double weight);

// Paints `source` (weighted by `mask` when given, times `opacity`) where its
// placement covers the panorama; only tiles within the picture's cap are visited.
void warp_tangent_image_onto_panorama(RgbaPixels panorama, const RgbaImage& source, const GreyImage* mask,
                                      const TangentBasis& basis, double opacity);

}  // namespace lumivora::photo_composition
