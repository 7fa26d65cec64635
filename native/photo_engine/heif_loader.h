#pragma once
// What the engine asks of its HEIF library beyond the codec entry points.

namespace lumivora::photo_engine {

// libheif has an HEVC decoder; false also when the HEIF library cannot be opened.
bool heif_has_hevc_decoder();

}  // namespace lumivora::photo_engine
