#include "models/edit_document.h"

namespace lumivora::models {

const std::array<std::string_view, 12> adjustment_keys = {"brilliance", "exposure", "highlights", "shadows",
                                                          "brightness", "contrast", "blackPoint", "saturation",
                                                          "vibrance",   "warmth",   "tint",       "definition"};

std::array<double, 12> PhotoEditAdjustments::values() const {
  return {brilliance,  exposure,   highlights, shadows, brightness, contrast,
          black_point, saturation, vibrance,   warmth,  tint,       definition};
}

PhotoEditAdjustments PhotoEditAdjustments::from_values(const std::array<double, 12>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]};
}

}  // namespace lumivora::models
