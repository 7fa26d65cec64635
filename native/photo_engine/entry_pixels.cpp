// native_photo_decode_image, native_photo_write_png and native_photo_probe_srgb:
// the full-size pixels that edit composition works on between engine renders.
#include <cstring>

#include "photo_engine/color.h"

#include "photo_engine/engine_messages.h"
#include "photo_engine/entry_boundary.h"
#include "photo_engine/image_io.h"
#include "photo_engine/photo_engine.h"

using namespace lumivora::photo_engine;

// Unlike the proxy entry point, this one puts no range check on max_edge: zero and values above
// 4096 go straight to the decoder.
extern "C" int32_t native_photo_decode_image(const char* source_path, uint32_t max_edge, uint8_t* out,
                                             uint64_t out_length, uint32_t* out_width, uint32_t* out_height,
                                             char* error, uint64_t error_length) {
  return run_entry_point(error, error_length, {messages::kImageUnexpected, {}}, [&]() -> std::optional<std::string> {
    if (source_path == nullptr || out == nullptr || out_width == nullptr || out_height == nullptr)
      return std::string(messages::kImageInvalidArguments);
    auto image = decode_image_file(source_path, max_edge);
    if (!image) return with_heif_hint(format_engine_error(messages::kImageDecodeFailed, image.error()), source_path);
    // The caller must size the buffer before knowing the decoded size; when it is too small
    // nothing is copied and neither size is reported.
    if (image->pixels.size() > out_length) return std::string(messages::kProxyBufferTooSmall);
    std::memcpy(out, image->pixels.data(), image->pixels.size());
    *out_width = image->width;
    *out_height = image->height;
    return std::nullopt;
  });
}

extern "C" int32_t native_photo_write_png(const char* destination_path, const uint8_t* rgba, uint64_t rgba_length,
                                          uint32_t width, uint32_t height, char* error, uint64_t error_length) {
  return run_entry_point(error, error_length, {messages::kImageUnexpected, {}}, [&]() -> std::optional<std::string> {
    // The length must match exactly, not just suffice. Widening the width first keeps the product
    // out of 32-bit arithmetic: 65536 by 65536 gives 17,179,869,184 bytes, where 32 bits would
    // wrap to 0.
    if (destination_path == nullptr || rgba == nullptr || width == 0 || height == 0 ||
        rgba_length != std::uint64_t{width} * height * 4)
      return std::string(messages::kImageInvalidArguments);
    EngineImage image;
    image.width = width;
    image.height = height;
    // The image owns its pixels, so the caller's buffer is copied and stays unchanged; the call
    // needs memory for a second full-size copy.
    image.pixels.assign(rgba, rgba + rgba_length);
    auto written = encode_image_file(destination_path, std::nullopt, OutputFormat::Png, image);
    if (!written) return format_engine_error(messages::kImageEncodeFailed, written.error());
    return std::nullopt;
  });
}

// The return value says whether the probe worked, and the answer itself is in out_srgb. It is 1
// for a file without a profile, with a profile that is not RGB, or with an RGB profile equal to
// the engine's sRGB one. A different RGB profile gives 0. The missing-profile test comes first
// because the later tests dereference the profile.
extern "C" int32_t native_photo_probe_srgb(const char* source_path, int32_t* out_srgb, char* error,
                                           uint64_t error_length) {
  return run_entry_point(error, error_length, {messages::kProbeUnexpected, {}}, [&]() -> std::optional<std::string> {
    if (source_path == nullptr || out_srgb == nullptr) return std::string(messages::kProbeInvalidArguments);
    auto info = read_source_info(source_path);
    if (!info) return with_heif_hint(format_engine_error(messages::kProbeFailed, info.error()), source_path);
    // Decoding keeps only an RGB profile for the encoder to convert back into.
    const auto& icc = info->metadata.icc;
    *out_srgb = !icc || profile_space(*icc) != ProfileSpace::Rgb || profiles_equal(icc.get(), &srgb_profile()) ? 1 : 0;
    return std::nullopt;
  });
}
