// native_photo_decode_proxy and native_photo_probe_dimensions.
#include <cstring>

#include "photo_engine/engine_messages.h"
#include "photo_engine/entry_boundary.h"
#include "photo_engine/image_io.h"
#include "photo_engine/photo_engine.h"

using namespace lumivora::photo_engine;

// Both sizes are written only after the pixels are copied, so a failed call leaves out_width and
// out_height as the caller set them.
extern "C" int32_t native_photo_decode_proxy(const char* source_path, uint32_t max_edge, uint8_t* out,
                                             uint64_t out_length, uint32_t* out_width, uint32_t* out_height,
                                             char* error, uint64_t error_length) {
  return run_entry_point(error, error_length, {messages::kProxyUnexpected, {}}, [&]() -> std::optional<std::string> {
    // A zero edge and anything above 4096 are refused before the file is touched; 4096 itself
    // passes.
    if (source_path == nullptr || out == nullptr || out_width == nullptr || out_height == nullptr || max_edge == 0 ||
        max_edge > 4096) {
      return std::string(messages::kProxyInvalidArguments);
    }
    auto image = decode_image_file(source_path, max_edge);
    // The path goes along with the decoder's error because the hint is added to that already
    // formatted text.
    if (!image) return with_heif_hint(format_engine_error(messages::kProxyDecodeFailed, image.error()), source_path);
    // This has to precede the copy, since memcpy knows nothing of out_length. At 4 bytes a pixel,
    // a 1024 by 768 result needs 3,145,728 bytes, and a larger buffer is accepted with its tail
    // left untouched.
    if (image->pixels.size() > out_length) return std::string(messages::kProxyBufferTooSmall);
    std::memcpy(out, image->pixels.data(), image->pixels.size());
    *out_width = image->width;
    *out_height = image->height;
    return std::nullopt;
  });
}

extern "C" int32_t native_photo_probe_dimensions(const char* source_path, uint32_t* out_width, uint32_t* out_height,
                                                 char* error, uint64_t error_length) {
  return run_entry_point(error, error_length, {messages::kProbeUnexpected, {}}, [&]() -> std::optional<std::string> {
    if (source_path == nullptr || out_width == nullptr || out_height == nullptr) {
      return std::string(messages::kProbeInvalidArguments);
    }
    // Only the source information is read here, so no pixel buffer is needed. The reported sizes
    // are the oriented ones.
    auto info = read_source_info(source_path);
    if (!info) return with_heif_hint(format_engine_error(messages::kProbeFailed, info.error()), source_path);
    *out_width = info->oriented_width();
    *out_height = info->oriented_height();
    return std::nullopt;
  });
}
