// native_photo_capabilities: what this build of the engine really has. The
// codecs are linked in; HEIF needs libheif's HEVC decoder plugin; the HEVC
// video decoder is FFmpeg's (both asked of the run-time libraries that hold
// them). There are no GPU paths, so their bits stay clear and the CPU renderer
// does all the work.
#include "photo_engine/color.h"
#include "photo_engine/engine_messages.h"
#include "photo_engine/entry_boundary.h"
#include "photo_engine/heif_loader.h"
#include "photo_engine/photo_engine.h"
#include "video_reader/video_reader.h"

using namespace lumivora::photo_engine;

namespace {

constexpr uint32_t kMaxTextureEdge = 16384;

uint32_t probe_flags() {
  uint32_t flags = NATIVE_PHOTO_CAP_IMAGING_FACTORY | NATIVE_PHOTO_CAP_CPU_RENDERER;
  flags |= NATIVE_PHOTO_CAP_JPEG_DECODER | NATIVE_PHOTO_CAP_PNG_DECODER | NATIVE_PHOTO_CAP_JPEG_OR_PNG_DECODER;
  if (!srgb_profile().empty()) flags |= NATIVE_PHOTO_CAP_SRGB_COLOR_CONTEXT;
  flags |= NATIVE_PHOTO_CAP_WEBP_DECODER;
  if (heif_has_hevc_decoder()) flags |= NATIVE_PHOTO_CAP_HEIF_CONTAINER;
  if (native_video_hevc_available() != 0) flags |= NATIVE_PHOTO_CAP_HEVC_DECODER;
  if ((flags & NATIVE_PHOTO_CAP_HEIF_CONTAINER) != 0 && (flags & NATIVE_PHOTO_CAP_HEVC_DECODER) != 0) {
    flags |= NATIVE_PHOTO_CAP_HEIC_AVAILABLE;
  }
  return flags;
}

}  // namespace

extern "C" int32_t native_photo_capabilities(NativePhotoCapabilities* capabilities, char* error,
                                             uint64_t error_length) {
  return run_entry_point(error, error_length, {messages::kCapabilitiesUnexpected, {}},
                         [&]() -> std::optional<std::string> {
                           if (capabilities == nullptr) return std::string(messages::kCapabilitiesNull);
                           *capabilities = NativePhotoCapabilities{1, 0, kMaxTextureEdge, 0};
                           capabilities->flags = probe_flags();
                           return std::nullopt;
                         });
}
