// native_photo_render: decode, adjust, encode; with steps of the caller's
// between them in native_photo_render_with_steps.
#include "photo_engine/adjustments.h"
#include "photo_engine/engine_messages.h"
#include "photo_engine/entry_boundary.h"
#include "photo_engine/image_io.h"
#include "photo_engine/photo_engine.h"

using namespace lumivora::photo_engine;

namespace {

// Runs a caller's step; its message, or a fallback when it wrote none.
std::optional<std::string> run_step(NativePhotoPixelStep step, void* context, EngineImage& image) {
  // An absent step counts as success, which lets the plain render share the same path.
  if (step == nullptr) return std::nullopt;
  // Zero-filling makes an untouched buffer read as an empty string, which is how a step that
  // failed without a message is recognised below.
  char message[4096] = {};
  // Only a return of exactly 1 is success. The step edits the pixels in place and gets the
  // dimensions by value, so it cannot resize the image.
  if (step(context, image.pixels.data(), image.width, image.height, message, sizeof message) == 1) return std::nullopt;
  return message[0] != 0 ? std::string(message) : std::string(messages::kRenderUnexpected);
}

// The order is fixed: decode, optional round trip, first step, adjustments, optional round trip,
// second step, encode. Each stage changes the same image in place, so moving one changes what the
// later ones see. Any failure returns at once, before the encoder is reached.
std::optional<std::string> render(const char* source_path, const char* metadata_source_path,
                                  const char* destination_path, int32_t format, uint32_t max_edge,
                                  const PhotoEditAdjustments* adjustments, int32_t backend, NativePhotoPixelStep before,
                                  NativePhotoPixelStep after, void* context, int32_t trips, uint32_t* out_width,
                                  uint32_t* out_height) {
  // The format is limited to two values here, which is what makes the later cast to OutputFormat
  // valid. Adjustments are validated before the costly decode.
  if (source_path == nullptr || destination_path == nullptr || adjustments == nullptr || out_width == nullptr ||
      out_height == nullptr || (format != NATIVE_PHOTO_FORMAT_JPEG && format != NATIVE_PHOTO_FORMAT_PNG) ||
      backend < 0 || backend > 3 || !validate_engine_adjustments(*adjustments)) {
    return std::string(messages::kRenderInvalidArguments);
  }
  auto image = decode_image_file(source_path, max_edge);
  if (!image) return with_heif_hint(format_engine_error(messages::kRenderDecodeFailed, image.error()), source_path);
  // The trips value is a set of independent bits, so a caller can ask for either round trip, both
  // or neither.
  if ((trips & NATIVE_PHOTO_TRIP_BEFORE) != 0) round_trip_through_source_profile(*image);
  if (auto failed = run_step(before, context, *image)) return failed;
  // Backends 0 to 3 pass the argument check, yet one of them may still be refused here, with its
  // own message.
  if (!apply_photo_adjustments(image->pixels, image->width, image->height, *adjustments, backend)) {
    return std::string(messages::kBackendUnavailable);
  }
  if ((trips & NATIVE_PHOTO_TRIP_AFTER) != 0) round_trip_through_source_profile(*image);
  if (auto failed = run_step(after, context, *image)) return failed;
  // The profile is dropped after both round trips, so it is still in place while they run, and
  // before encoding, so the encoder has no source profile to convert back into.
  if ((trips & NATIVE_PHOTO_WRITE_SRGB) != 0) image->source_profile.reset();
  std::optional<std::string> metadata_source;
  // A null path must stay an empty optional, because constructing a std::string from a null
  // pointer is undefined.
  if (metadata_source_path != nullptr) metadata_source = metadata_source_path;
  auto written = encode_image_file(destination_path, metadata_source, static_cast<OutputFormat>(format), *image);
  if (!written) return format_engine_error(messages::kRenderEncodeFailed, written.error());
  *out_width = image->width;
  *out_height = image->height;
  return std::nullopt;
}

}  // namespace

extern "C" int32_t native_photo_render(const char* source_path, const char* metadata_source_path,
                                       const char* destination_path, int32_t format, uint32_t max_edge,
                                       const PhotoEditAdjustments* adjustments, int32_t backend, uint32_t* out_width,
                                       uint32_t* out_height, char* error, uint64_t error_length) {
  // With an out-of-memory text supplied, std::bad_alloc reports this message instead of its what()
  // text.
  const BoundaryTexts texts{messages::kRenderUnexpected, messages::kRenderOutOfMemory};
  return run_entry_point(error, error_length, texts, [&]() -> std::optional<std::string> {
    // Null steps and a trips value of 0 reduce the shared pipeline to decode, adjust and encode.
    return render(source_path, metadata_source_path, destination_path, format, max_edge, adjustments, backend, nullptr,
                  nullptr, nullptr, 0, out_width, out_height);
  });
}

// The same context pointer is handed to both steps, so they can share state; it is passed through
// without being read here.
extern "C" int32_t native_photo_render_with_steps(const char* source_path, const char* metadata_source_path,
                                                  const char* destination_path, int32_t format, uint32_t max_edge,
                                                  const PhotoEditAdjustments* adjustments, int32_t backend,
                                                  NativePhotoPixelStep before, NativePhotoPixelStep after,
                                                  void* context, int32_t trips, uint32_t* out_width,
                                                  uint32_t* out_height, char* error, uint64_t error_length) {
  const BoundaryTexts texts{messages::kRenderUnexpected, messages::kRenderOutOfMemory};
  return run_entry_point(error, error_length, texts, [&]() -> std::optional<std::string> {
    return render(source_path, metadata_source_path, destination_path, format, max_edge, adjustments, backend, before,
                  after, context, trips, out_width, out_height);
  });
}
