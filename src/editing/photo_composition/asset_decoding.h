#pragma once
// Edit-asset pictures read from their files in two passes: the header first,
// so a picture above 67,108,864 pixels is refused before its pixels are
// allocated, then the whole picture. PNG is the format edit assets have.
#include <filesystem>
#include <string_view>

#include "models/failure.h"
#include "photo_composition/images.h"

namespace lumivora::photo_composition {

inline constexpr std::uint64_t kMaxAssetPixels = 67'108'864;  // 8192 x 8192

// Messages name `label` ("removal patch", "markup"): "Could not open <label>
// <path>: <reason>", ... "The <label> asset is empty", "The <label> asset is
// too large to decode safely (<w>x<h>)".
Outcome<RgbaImage> decode_rgba_asset(const std::filesystem::path& path, std::string_view label);
// Grey by Rec. 709 luminance of the colour; alpha is ignored. Label "removal mask".
Outcome<GreyImage> decode_removal_mask(const std::filesystem::path& path);

}  // namespace lumivora::photo_composition
