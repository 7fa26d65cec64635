// native_photo_render_tangent: a square rectilinear view of a panorama.
#include <cmath>
#include <cstring>

#include "photo_engine/engine_messages.h"
#include "photo_engine/entry_boundary.h"
#include "photo_engine/image_io.h"
#include "photo_engine/photo_engine.h"
#include "photo_engine/tangent_view.h"

using namespace lumivora::photo_engine;

namespace {

// Yaw may be any finite angle, while pitch and field of view have inclusive limits.
bool valid_tangent_arguments(const char* source_path, const uint8_t* out, uint64_t out_length, double yaw, double pitch,
                             double fov, uint32_t edge) {
  if (source_path == nullptr || out == nullptr || edge == 0 || edge > 2048) return false;
  // Widening the edge before multiplying keeps the arithmetic in 64 bits. The largest edge, 2048,
  // needs 16,777,216 bytes.
  if (out_length < uint64_t{edge} * edge * 4) return false;
  // Yaw has no range test, so this is the one check that stops a NaN or infinite yaw.
  if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(fov)) return false;
  return pitch >= -90.0 && pitch <= 90.0 && fov >= 8.0 && fov <= 90.0;
}

}  // namespace

extern "C" int32_t native_photo_render_tangent(const char* source_path, double yaw, double pitch, double field_of_view,
                                               uint32_t output_edge, uint8_t* out, uint64_t out_length, char* error,
                                               uint64_t error_length) {
  return run_entry_point(error, error_length, {messages::kTangentUnexpected, {}}, [&]() -> std::optional<std::string> {
    if (!valid_tangent_arguments(source_path, out, out_length, yaw, pitch, field_of_view, output_edge)) {
      return std::string(messages::kTangentInvalidArguments);
    }
    // The whole panorama is decoded at the largest edge, whatever the output size, since the view
    // covers only part of it.
    auto source = decode_image_file(source_path, kLargestDecodedEdge);
    if (!source)
      return with_heif_hint(format_engine_error(messages::kTangentDecodeFailed, source.error()), source_path);
    const auto pixels = render_tangent_cpu(*source, {yaw, pitch, field_of_view, output_edge});
    // The buffer was checked against the expected size, not the rendered one. Requiring the two to
    // be equal keeps the copy within out_length and also catches a renderer that returned no
    // pixels.
    if (pixels.size() != std::size_t{output_edge} * output_edge * 4)
      return std::string(messages::kTangentInvalidOutput);
    std::memcpy(out, pixels.data(), pixels.size());
    return std::nullopt;
  });
}
