// Exif orientation applied to decoded pixels.
#pragma once

#include <cstdint>

#include "photo_engine/engine_image.h"

namespace lumivora::photo_engine {

// Turns stored pixels into display orientation: 2 mirrors, 3 turns 180
// degrees, 4 flips, 5 transposes, 6 turns 90 degrees clockwise, 7
// transverses, 8 turns 90 degrees anticlockwise; 1 and anything else keep
// the image.
void apply_orientation(EngineImage& image, std::uint16_t orientation);

}  // namespace lumivora::photo_engine
