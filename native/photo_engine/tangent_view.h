// Square gnomonic (rectilinear) views of an equirectangular panorama.
#pragma once

#include <cstdint>
#include <vector>

#include "photo_engine/engine_image.h"

namespace lumivora::photo_engine {

struct TangentView {
  double yaw_degrees = 0;    // longitude of the view centre, positive to the right
  double pitch_degrees = 0;  // latitude of the view centre, positive upwards
  double fov_degrees = 90;   // full angle across the square
  std::uint32_t edge = 0;    // output pixels per side
};

// Longitude and latitude (radians) seen by output pixel (x, y).
struct SphereDirection {
  double longitude = 0;
  double latitude = 0;
};
SphereDirection tangent_pixel_direction(const TangentView& view, std::uint32_t x, std::uint32_t y);

// The CPU renderer: edge * edge * 4 bytes, every channel (alpha included)
// sampled bilinearly, the seam wrapping and the poles clamping. Rows are split
// over worker threads (0: every hardware thread).
std::vector<std::uint8_t> render_tangent_cpu(const EngineImage& source, const TangentView& view, unsigned threads = 0);

}  // namespace lumivora::photo_engine
