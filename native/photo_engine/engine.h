// The C++ face of the photo engine: each operation checks its inputs, sizes
// the buffers, calls one C entry point of "photo_engine/photo_engine.h" and
// turns any failure into one message for the user.
//
//   photo_engine_decode_proxy      oriented sRGB RGBA proxy, longer side <= edge (1..4096)
//   photo_engine_read_dimensions   oriented size without decoding pixels
//   photo_engine_render            decode + Auto recipe + manual adjustments + encode (JPEG/PNG)
//   photo_engine_render_filmstrip  five adjusted tiles in one JPEG
//   photo_engine_render_tangent    square gnomonic view of an equirectangular photo
//   photo_engine_probe             codecs, HEIF/HEVC, GPU paths (none here), texture limit
//
// Every operation is independent and may run on any thread at the same time
// as any other. The Auto analysis and recipe live in "photo_engine/auto_recipe.h".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "photo_engine/photo_engine.h"

namespace lumivora::photo_engine {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, straight alpha, sRGB
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

struct PhotoEngineCapabilities {
  std::uint32_t maxTextureEdge = 16384;
  bool imagingFactory = false;
  bool srgbColorContext = false;
  bool jpegOrPngDecoder = false;
  bool jpegDecoder = false;
  bool pngDecoder = false;
  bool webpDecoder = false;
  bool heicAvailable = false;
  bool heifContainerAvailable = false;
  bool hevcDecoderAvailable = false;
  bool gpuAdjustHardware = false;
  bool gpuAdjustWarp = false;
  bool direct2dInterop = false;
  bool gpuAdjust = false;
  bool gpuTangent = false;
  bool gpuTangentHardware = false;
  bool gpuTangentWarp = false;
  bool cpuRenderer = false;
};

// The path as the engine takes it; refused with "The <label> contains an
// invalid null character" when it holds a zero byte. Labels: "source path",
// "tangent source path", "metadata source path", "destination path",
// "filmstrip destination path".
std::expected<std::string, std::string> photo_engine_path_arg(const std::filesystem::path& path,
                                                              std::string_view label);

// The engine's message from an error buffer (up to its first zero byte,
// invalid UTF-8 replaced by U+FFFD, white space trimmed), or the fallback
// when that leaves nothing.
std::string photo_engine_error_text(std::span<const char> buffer, std::string_view fallback);

std::expected<RgbaImage, std::string> photo_engine_decode_proxy(const std::filesystem::path& source,
                                                                std::uint32_t max_edge);

std::expected<ImageSize, std::string> photo_engine_read_dimensions(const std::filesystem::path& source);

// format: "jpg" or "jpeg" (JPEG) or "png", compared byte for byte. The Auto
// recipe (when given) and the manual values are combined and clamped with
// engine_adjustments before the render.
std::expected<ImageSize, std::string> photo_engine_render(const std::filesystem::path& source,
                                                          const std::optional<std::filesystem::path>& metadata_source,
                                                          const std::filesystem::path& destination,
                                                          std::string_view format, std::uint32_t max_edge,
                                                          const std::optional<std::string>& auto_recipe,
                                                          const PhotoEditAdjustments& manual);

// Decoded pixels as a step of a render sees them, changed in place.
struct PixelSpan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<std::uint8_t> bytes;
};
using PixelStep = std::function<std::expected<void, std::string>(PixelSpan pixels)>;

// What the engine's own PNG files between renders do to a photo with an RGB
// colour profile other than sRGB, done in memory: a round trip through that
// profile (the pixels written in it and read back) before the step before the
// adjustments or before the step after them, and the output written in sRGB
// (as a render from one of those files writes it). No effect without such a
// profile but the last.
struct ProfileTrips {
  bool before = false;
  bool after = false;
  bool write_srgb = false;
};

// photo_engine_render with a step on the decoded pixels before the
// adjustments and one after them (either may be empty); a step's failure
// ends the render with its message and leaves no destination.
std::expected<ImageSize, std::string> photo_engine_render_with_steps(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& metadata_source,
    const std::filesystem::path& destination, std::string_view format, std::uint32_t max_edge,
    const std::optional<std::string>& auto_recipe, const PhotoEditAdjustments& manual, const PixelStep& before,
    const PixelStep& after, ProfileTrips trips = {});

std::expected<ImageSize, std::string> photo_engine_render_filmstrip(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const std::optional<std::string>& auto_recipe, std::span<const PhotoEditAdjustments> manual_records,
    std::uint32_t tile_width, std::uint32_t tile_height);

std::expected<RgbaImage, std::string> photo_engine_render_tangent(const std::filesystem::path& source, double yaw,
                                                                  double pitch, double field_of_view,
                                                                  std::uint32_t output_edge);

std::expected<PhotoEngineCapabilities, std::string> photo_engine_probe();

// The whole picture fitted inside max_edge (0 means 16384), never enlarged.
std::expected<RgbaImage, std::string> photo_engine_decode_image(const std::filesystem::path& source,
                                                                std::uint32_t max_edge);
// Whether the photo's decoded pixels are written back as they are (no RGB
// colour profile, or the sRGB one): then the engine's own PNG files between
// renders hold exactly the pixels, and a composition may skip them.
std::expected<bool, std::string> photo_engine_probe_srgb(const std::filesystem::path& source);
// An 8-bit RGBA PNG with the sRGB profile; the encoder creates the file itself.
std::expected<void, std::string> photo_engine_write_png(const std::filesystem::path& destination,
                                                        const RgbaImage& image);

}  // namespace lumivora::photo_engine
