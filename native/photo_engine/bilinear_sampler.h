// The engine's bilinear sampler of RGBA images, in double precision.
#pragma once

#include <array>
#include <cstdint>

#include "photo_engine/engine_image.h"

namespace lumivora::photo_engine {

// Samples at (x, y) in pixel units, integer positions being pixel centres.
// With wrap the columns wrap around the width (a panorama's seam); without it
// they clamp. Rows always clamp. Each channel is rounded half away from zero.
std::array<std::uint8_t, 4> sample_rgba_bilinear(const EngineImage& image, double x, double y, bool wrap);

}  // namespace lumivora::photo_engine
