// native_photo_render: decode, adjust, encode.
#include "photo_engine/adjustments.h"
#include "photo_engine/engine_messages.h"
#include "photo_engine/entry_boundary.h"
#include "photo_engine/image_io.h"
#include "photo_engine/photo_engine.h"

using namespace lumivora::photo_engine;

extern "C" int32_t native_photo_render(const char* source_path, const char* metadata_source_path,
                                       const char* destination_path, int32_t format, uint32_t max_edge,
                                       const PhotoEditAdjustments* adjustments, int32_t backend, uint32_t* out_width,
                                       uint32_t* out_height, char* error, uint64_t error_length) {
  const BoundaryTexts texts{messages::kRenderUnexpected, messages::kRenderOutOfMemory};
  return run_entry_point(error, error_length, texts, [&]() -> std::optional<std::string> {
    if (source_path == nullptr || destination_path == nullptr || adjustments == nullptr || out_width == nullptr ||
        out_height == nullptr || (format != NATIVE_PHOTO_FORMAT_JPEG && format != NATIVE_PHOTO_FORMAT_PNG) ||
        backend < 0 || backend > 3 || !validate_engine_adjustments(*adjustments)) {
      return std::string(messages::kRenderInvalidArguments);
    }
    auto image = decode_image_file(source_path, max_edge);
    if (!image) return with_heif_hint(format_engine_error(messages::kRenderDecodeFailed, image.error()), source_path);
    if (!apply_photo_adjustments(image->pixels, image->width, image->height, *adjustments, backend)) {
      return std::string(messages::kBackendUnavailable);
    }
    std::optional<std::string> metadata_source;
    if (metadata_source_path != nullptr) metadata_source = metadata_source_path;
    auto written = encode_image_file(destination_path, metadata_source, static_cast<OutputFormat>(format), *image);
    if (!written) return format_engine_error(messages::kRenderEncodeFailed, written.error());
    *out_width = image->width;
    *out_height = image->height;
    return std::nullopt;
  });
}
