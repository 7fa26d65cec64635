#pragma once
// The one call of the native Telea inpainting: inputs checked before it,
// cancellation asked before and after it (never during), every status turned
// into a QuickRemoveError.
#include <functional>

#include "local_inpaint/quick_remove_error.h"
#include "photo_composition/images.h"

namespace lumivora::local_inpaint {

using CancelProbe = std::function<bool()>;

// The image with every masked pixel's colour inpainted (alpha kept); a mask
// without any set byte gives a copy without calling the native layer.
// radius: 1..32 pixels.
RemovalResult<photo_composition::RgbaImage> telea_inpaint_checked(const photo_composition::RgbaImage& image,
                                                                  const photo_composition::GreyImage& mask, int radius,
                                                                  const CancelProbe& cancelled);

}  // namespace lumivora::local_inpaint
