/* The native photo engine: flat C entry points over caller-owned buffers.
 *
 * Every entry point stands alone: it decodes what it needs, works, writes its
 * outputs into buffers the caller owns and releases everything before it
 * returns. Nothing is cached between calls, so any thread may call any entry
 * point at any time.
 *
 * Conventions shared by all six entry points:
 *  - The return value is 1 on success and 0 on failure.
 *  - Paths are NUL-terminated byte strings in the file system's encoding
 *    (UTF-8 here), owned by the caller for the duration of the call.
 *  - The last two parameters are an error buffer and its length. On failure
 *    one UTF-8 message is written, truncated to length - 1 bytes and
 *    zero-terminated. A null buffer or a length of 0 drops the message. On
 *    success the buffer is not touched.
 *  - No C++ exception ever leaves an entry point.
 *
 * Images are 8-bit RGBA, straight alpha, sRGB-encoded, rows top to bottom
 * without padding (width * height * 4 bytes).
 *
 * C++ callers should prefer the std::expected wrappers of
 * "photo_engine/engine.h", which size the buffers and turn failures into one
 * message string.
 */
#ifndef LUMIVORA_PHOTO_ENGINE_H
#define LUMIVORA_PHOTO_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The tone adjustments in engine ranges, in this order and nothing else
 * (photo_engine/tone_values.h lists them with their ranges and labels).
 * Accepted when all are finite, exposure is in -4..4 and blackPoint and
 * definition are in 0..100 (bounds inclusive). Zero is neutral for each. */
typedef struct PhotoEditAdjustments {
  double brilliance;
  double exposure;
  double highlights;
  double shadows;
  double brightness;
  double contrast;
  double blackPoint;
  double saturation;
  double vibrance;
  double warmth;
  double tint;
  double definition;
} PhotoEditAdjustments;

/* Output format codes of native_photo_render. */
enum { NATIVE_PHOTO_FORMAT_JPEG = 1, NATIVE_PHOTO_FORMAT_PNG = 2 };

/* Adjustment backends. This build has no GPU paths: 0 (automatic) and 3 run
 * on the CPU; 1 and 2 always fail as unavailable. */
enum {
  PHOTO_ADJUST_BACKEND_AUTOMATIC = 0,
  PHOTO_ADJUST_BACKEND_HARDWARE_GPU = 1,
  PHOTO_ADJUST_BACKEND_WARP_GPU = 2,
  PHOTO_ADJUST_BACKEND_CPU = 3
};

/* Capability record filled by native_photo_capabilities. */
typedef struct NativePhotoCapabilities {
  uint32_t version;        /* 1; any other value means the probe failed */
  uint32_t flags;          /* NATIVE_PHOTO_CAP_* bits */
  uint32_t maxTextureEdge; /* always 16384 */
  uint32_t reserved;       /* 0 */
} NativePhotoCapabilities;

enum {
  NATIVE_PHOTO_CAP_IMAGING_FACTORY = 1u << 0,
  NATIVE_PHOTO_CAP_SRGB_COLOR_CONTEXT = 1u << 1,
  NATIVE_PHOTO_CAP_JPEG_OR_PNG_DECODER = 1u << 2,
  NATIVE_PHOTO_CAP_JPEG_DECODER = 1u << 3,
  NATIVE_PHOTO_CAP_PNG_DECODER = 1u << 4,
  NATIVE_PHOTO_CAP_WEBP_DECODER = 1u << 5,
  NATIVE_PHOTO_CAP_HEIC_AVAILABLE = 1u << 6,
  NATIVE_PHOTO_CAP_GPU_ADJUST_HARDWARE = 1u << 7,
  NATIVE_PHOTO_CAP_GPU_ADJUST_WARP = 1u << 8,
  NATIVE_PHOTO_CAP_DIRECT2D_INTEROP = 1u << 9,
  NATIVE_PHOTO_CAP_GPU_ADJUST = 1u << 10,
  NATIVE_PHOTO_CAP_CPU_RENDERER = 1u << 11,
  NATIVE_PHOTO_CAP_GPU_TANGENT = 1u << 12,
  NATIVE_PHOTO_CAP_GPU_TANGENT_HARDWARE = 1u << 13,
  NATIVE_PHOTO_CAP_GPU_TANGENT_WARP = 1u << 14,
  NATIVE_PHOTO_CAP_HEIF_CONTAINER = 1u << 15,
  NATIVE_PHOTO_CAP_HEVC_DECODER = 1u << 16
};

/* Decodes an oriented sRGB proxy whose longer side is at most max_edge
 * (1..4096) into out (out_length bytes); out_width/out_height receive its
 * size. */
int32_t native_photo_decode_proxy(const char* source_path, uint32_t max_edge, uint8_t* out, uint64_t out_length,
                                  uint32_t* out_width, uint32_t* out_height, char* error, uint64_t error_length);

/* Reads the oriented size of a photo without decoding its pixels. */
int32_t native_photo_probe_dimensions(const char* source_path, uint32_t* out_width, uint32_t* out_height, char* error,
                                      uint64_t error_length);

/* Decodes source_path at max_edge (0 or above 16384 means 16384), applies the
 * adjustments and writes destination_path as JPEG or PNG. With a metadata
 * source, a JPEG carries its XMP, selected Exif tags and GPS directory; every
 * output carries a colour profile. out_width/out_height receive the written
 * size. */
int32_t native_photo_render(const char* source_path, const char* metadata_source_path, const char* destination_path,
                            int32_t format, uint32_t max_edge, const PhotoEditAdjustments* adjustments, int32_t backend,
                            uint32_t* out_width, uint32_t* out_height, char* error, uint64_t error_length);

/* Renders exactly five adjustment records side by side as tile_width x
 * tile_height tiles (each 1..512) and writes the strip as a JPEG without
 * metadata. */
int32_t native_photo_render_filmstrip(const char* source_path, const char* destination_path,
                                      const PhotoEditAdjustments* records, uint64_t record_count, uint32_t tile_width,
                                      uint32_t tile_height, uint32_t* out_width, uint32_t* out_height, char* error,
                                      uint64_t error_length);

/* Renders a square gnomonic view (edge 1..2048) of an equirectangular source
 * looking at yaw/pitch (degrees; pitch -90..90) with a field of view of
 * 8..90 degrees into out (at least edge * edge * 4 bytes). */
int32_t native_photo_render_tangent(const char* source_path, double yaw, double pitch, double field_of_view,
                                    uint32_t output_edge, uint8_t* out, uint64_t out_length, char* error,
                                    uint64_t error_length);

/* Decodes source_path (oriented, sRGB, RGBA) fitted inside max_edge (0 or
 * above 16384 means 16384, never enlarged) into out. */
int32_t native_photo_decode_image(const char* source_path, uint32_t max_edge, uint8_t* out, uint64_t out_length,
                                  uint32_t* out_width, uint32_t* out_height, char* error, uint64_t error_length);

/* Writes width x height RGBA pixels (rgba_length = width * height * 4) as an
 * 8-bit RGBA PNG with the sRGB profile. */
int32_t native_photo_write_png(const char* destination_path, const uint8_t* rgba, uint64_t rgba_length, uint32_t width,
                               uint32_t height, char* error, uint64_t error_length);

/* A step on decoded pixels in place (width * height * 4 bytes): 1 goes on,
 * 0 stops the render with the step's message in error. */
typedef int32_t (*NativePhotoPixelStep)(void* context, uint8_t* rgba, uint32_t width, uint32_t height, char* error,
                                        uint64_t error_length);

/* Round trips through the source's own RGB profile (none without one, or with
 * the sRGB one): the pixels as the engine's own PNG file in that profile
 * holds them and reads them back, before the step before the adjustments or
 * before the step after them; and the output written in sRGB. */
#define NATIVE_PHOTO_TRIP_BEFORE 1
#define NATIVE_PHOTO_TRIP_AFTER 2
#define NATIVE_PHOTO_WRITE_SRGB 4

/* native_photo_render with a step on the decoded pixels before the
 * adjustments and one after them (either may be null), both given context,
 * and the round trips of `trips` (NATIVE_PHOTO_TRIP_* flags, 0 for none). */
int32_t native_photo_render_with_steps(const char* source_path, const char* metadata_source_path,
                                       const char* destination_path, int32_t format, uint32_t max_edge,
                                       const PhotoEditAdjustments* adjustments, int32_t backend,
                                       NativePhotoPixelStep before, NativePhotoPixelStep after, void* context,
                                       int32_t trips, uint32_t* out_width, uint32_t* out_height, char* error,
                                       uint64_t error_length);

/* *out_srgb is 1 when the photo's decoded pixels are written back without a
 * conversion: it carries no RGB colour profile, or the sRGB one. */
int32_t native_photo_probe_srgb(const char* source_path, int32_t* out_srgb, char* error, uint64_t error_length);

/* Reports what this build of the engine can do. */
int32_t native_photo_capabilities(NativePhotoCapabilities* capabilities, char* error, uint64_t error_length);

#ifdef __cplusplus
}
#endif

#endif
