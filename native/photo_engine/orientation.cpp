/*
 * Rebuilds the pixel buffer in display orientation by finding, for each output pixel, the stored
 * pixel that belongs there. A second buffer is needed because writing in place would overwrite
 * pixels still to be read.
 */
#include "photo_engine/orientation.h"

#include <cstring>
#include <utility>
#include <vector>

namespace lumivora::photo_engine {

void apply_orientation(EngineImage& image, std::uint16_t orientation) {
  if (orientation < 2 || orientation > 8) return;
  const std::uint32_t w = image.width, h = image.height;
  // Values 5 to 8 exchange rows and columns, so width and height trade places.
  const bool swap = orientation >= 5;
  const std::uint32_t out_w = swap ? h : w, out_h = swap ? w : h;
  std::vector<std::uint8_t> out(image.pixels.size());
  const std::uint8_t* in = image.pixels.data();
  for (std::uint32_t y = 0; y < out_h; ++y) {
    for (std::uint32_t x = 0; x < out_w; ++x) {
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        // For a 3 x 2 image the output is 2 x 3, and its top left pixel comes from (0, 1), the
        // stored bottom left.
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      // The size_t operands keep the offsets from wrapping at 32 bits in large images.
      std::memcpy(out.data() + (std::size_t{y} * out_w + x) * 4, in + (std::size_t{sy} * w + sx) * 4, 4);
    }
  }
  image.pixels = std::move(out);
  image.width = out_w;
  image.height = out_h;
}

}  // namespace lumivora::photo_engine
