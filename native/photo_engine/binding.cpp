/*
 * Wraps the engine's C functions in C++ calls that return either a value or an error text. The
 * calls that take a path first check it for null characters, then pass the native function a fixed
 * error buffer, and turn a return of 0 into a message through photo_engine_error_text. Sizes
 * reported by the native side are checked before they are used to trim a buffer. Both render entry
 * points meet in one internal render function, which also carries the caller's pixel steps across
 * the C boundary.
 */
#include <algorithm>
#include <array>

#include "photo_engine/auto_recipe.h"
#include "photo_engine/engine.h"
#include "photo_engine/engine_failure.h"
#include "photo_engine/engine_messages.h"

namespace lumivora::photo_engine {

namespace {

constexpr std::size_t kErrorBufferSize = 4096;
using ErrorBuffer = std::array<char, kErrorBufferSize>;

// Appends the UTF-8 text with each invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a byte that
    // cannot start a sequence. The checks that follow reject a sequence cut off by the end of the
    // text or lacking a continuation byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length != 0 && i + length <= in.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(in[i + k]) >> 6) == 0x2;
    if (valid && length > 1) {
      // The mask keeps the payload bits of the lead byte. For the bytes C3 A9 the length is 2, the
      // mask 0x1F leaves 3, and 3 << 6 | 0x29 gives U+00E9.
      std::uint32_t cp = c & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      // Indexed by length, this is the smallest code point that needs so many bytes. It rejects
      // overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values above
      // 0x10FFFF fail as well.
      const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= minimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(in.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right after a broken one is kept. E2 82 at
      // the end of the text becomes two replacement characters.
      ++i;
    }
  }
  return out;
}

std::string trim(std::string text) {
  const char* space = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(space);
  // Text made up of whitespace alone becomes empty, which lets photo_engine_error_text choose its
  // fallback.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// NATIVE_PHOTO_FORMAT_* of "jpg", "jpeg" or "png"; 0 for anything else.
std::int32_t format_code(std::string_view format) {
  if (format == "jpg" || format == "jpeg") return NATIVE_PHOTO_FORMAT_JPEG;
  if (format == "png") return NATIVE_PHOTO_FORMAT_PNG;
  return 0;
}

// The outer expected carries a bad path, the inner optional the absence of one. An empty optional
// is a success and reaches the engine as a null pointer.
std::expected<std::optional<std::string>, std::string> metadata_path_arg(
    const std::optional<std::filesystem::path>& metadata_source) {
  if (!metadata_source) return std::optional<std::string>{};
  auto converted = photo_engine_path_arg(*metadata_source, "metadata source path");
  if (!converted) return std::unexpected(converted.error());
  return std::optional(std::move(*converted));
}

}  // namespace

std::expected<std::string, std::string> photo_engine_path_arg(const std::filesystem::path& path,
                                                              std::string_view label) {
  const std::string& text = path.native();
  // The path is handed on as a C string, which ends at its first null character. Without this
  // check an embedded null would silently name a different, shorter path.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected("The " + std::string(label) + " contains an invalid null character");
  }
  return text;
}

std::string photo_engine_error_text(std::span<const char> buffer, std::string_view fallback) {
  std::string_view raw(buffer.data(), buffer.size());
  // When there is no terminator, find returns npos and substr keeps the whole buffer, so the read
  // stays within its bounds. Cutting comes before cleaning, so the unused rest of the buffer never
  // shows up in the message.
  raw = raw.substr(0, raw.find('\0'));
  std::string text = trim(sanitize_utf8(raw));
  return text.empty() ? std::string(fallback) : text;
}

std::expected<RgbaImage, std::string> photo_engine_decode_proxy(const std::filesystem::path& source,
                                                                std::uint32_t max_edge) {
  // The limit also bounds the allocation below: an edge of 4096 takes 4096 * 4096 * 4 bytes, or 64
  // MiB.
  if (max_edge < 1 || max_edge > 4096) return fail(messages::kProxyEdgeOutOfRange);
  auto path = photo_engine_path_arg(source, "source path");
  if (!path) return std::unexpected(path.error());
  RgbaImage image;
  // The final shape is not known before decoding, so the buffer is sized for a full square of
  // max_edge and trimmed afterwards.
  image.pixels.assign(std::size_t{max_edge} * max_edge * 4, 0);
  ErrorBuffer error{};
  if (native_photo_decode_proxy(path->c_str(), max_edge, image.pixels.data(), image.pixels.size(), &image.width,
                                &image.height, error.data(), error.size()) == 0) {
    return std::unexpected(photo_engine_error_text(error, messages::kProxyFallback));
  }
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
  // The reported size must be nonzero and fit the buffer; otherwise the resize below would add
  // zero bytes that were never decoded and present them as pixels.
  if (bytes < 1 || bytes > image.pixels.size()) return fail(messages::kProxyInvalidBuffer);
  image.pixels.resize(bytes);
  return image;
}

std::expected<ImageSize, std::string> photo_engine_read_dimensions(const std::filesystem::path& source) {
  auto path = photo_engine_path_arg(source, "source path");
  if (!path) return std::unexpected(path.error());
  ImageSize size;
  ErrorBuffer error{};
  if (native_photo_probe_dimensions(path->c_str(), &size.width, &size.height, error.data(), error.size()) == 0) {
    return std::unexpected(photo_engine_error_text(error, messages::kDimensionsFallback));
  }
  // A native call that succeeds but reports an empty side counts as a failure, so callers can
  // divide by the returned sides.
  if (size.width == 0 || size.height == 0) return fail(messages::kDimensionsInvalid);
  return size;
}

namespace {

// A step of the caller's called through the C boundary: no exception crosses it.
int32_t run_pixel_step(const PixelStep& step, uint8_t* rgba, uint32_t width, uint32_t height, char* error,
                       uint64_t error_length) noexcept {
  // Returns 1 on success and 0 once a message has been written. A returned error, a standard
  // exception and any other exception all end up in the same buffer; since the function is
  // noexcept, one that slipped past the handlers would terminate the process.
  try {
    auto done = step({width, height, {rgba, std::size_t{width} * height * 4}});
    if (done) return 1;
    write_error_buffer(error, error_length, done.error());
  } catch (const std::exception& e) {
    write_error_buffer(error, error_length, e.what());
  } catch (...) {
    write_error_buffer(error, error_length, messages::kRenderUnexpected);
  }
  return 0;
}

// Borrowed pointers to the caller's steps, null where there is no step. The steps must outlive the
// native call, which receives the address of this record as its context.
struct RenderSteps {
  const PixelStep* before = nullptr;
  const PixelStep* after = nullptr;
  ProfileTrips trips;
  int32_t trip_flags() const {
    return (trips.before ? NATIVE_PHOTO_TRIP_BEFORE : 0) | (trips.after ? NATIVE_PHOTO_TRIP_AFTER : 0) |
           (trips.write_srgb ? NATIVE_PHOTO_WRITE_SRGB : 0);
  }
};

// Both steps share the one context the C call passes; each trampoline picks its own.
int32_t run_before(void* context, uint8_t* rgba, uint32_t width, uint32_t height, char* error,
                   uint64_t error_length) noexcept {
  // The pointer is not null here, because render passes run_before only when the before step is
  // set. The same holds for run_after.
  return run_pixel_step(*static_cast<RenderSteps*>(context)->before, rgba, width, height, error, error_length);
}
int32_t run_after(void* context, uint8_t* rgba, uint32_t width, uint32_t height, char* error,
                  uint64_t error_length) noexcept {
  return run_pixel_step(*static_cast<RenderSteps*>(context)->after, rgba, width, height, error, error_length);
}

// Paths, adjustments and format are settled before the native call, so a bad recipe or an unknown
// format returns without the engine being started.
std::expected<ImageSize, std::string> render(const std::filesystem::path& source,
                                             const std::optional<std::filesystem::path>& metadata_source,
                                             const std::filesystem::path& destination, std::string_view format,
                                             std::uint32_t max_edge, const std::optional<std::string>& auto_recipe,
                                             const PhotoEditAdjustments& manual, RenderSteps steps) {
  auto source_path = photo_engine_path_arg(source, "source path");
  if (!source_path) return std::unexpected(source_path.error());
  auto metadata_path = metadata_path_arg(metadata_source);
  if (!metadata_path) return std::unexpected(metadata_path.error());
  auto destination_path = photo_engine_path_arg(destination, "destination path");
  if (!destination_path) return std::unexpected(destination_path.error());
  auto adjustments = engine_adjustments(auto_recipe, manual);
  if (!adjustments) return std::unexpected(adjustments.error());
  const std::int32_t code = format_code(format);
  if (code == 0) return fail(messages::kRenderFormatUnsupported);

  ImageSize size;
  ErrorBuffer error{};
  // Borrows the text held by metadata_path, a local that lives until render returns. Null tells
  // the engine that no separate metadata source was given.
  const char* metadata = *metadata_path ? (*metadata_path)->c_str() : nullptr;
  // The plain entry point is used when there is neither a step nor a flag. A flag alone is enough
  // to take the other one, with both callbacks null.
  const int32_t rendered =
      steps.before == nullptr && steps.after == nullptr && steps.trip_flags() == 0
          ? native_photo_render(source_path->c_str(), metadata, destination_path->c_str(), code, max_edge,
                                &*adjustments, PHOTO_ADJUST_BACKEND_AUTOMATIC, &size.width, &size.height, error.data(),
                                error.size())
          : native_photo_render_with_steps(
                source_path->c_str(), metadata, destination_path->c_str(), code, max_edge, &*adjustments,
                PHOTO_ADJUST_BACKEND_AUTOMATIC, steps.before ? run_before : nullptr, steps.after ? run_after : nullptr,
                &steps, steps.trip_flags(), &size.width, &size.height, error.data(), error.size());
  if (rendered == 0) return std::unexpected(photo_engine_error_text(error, messages::kRenderFallback));
  if (size.width == 0 || size.height == 0) return fail(messages::kRenderInvalidOutput);
  return size;
}

}  // namespace

std::expected<ImageSize, std::string> photo_engine_render(const std::filesystem::path& source,
                                                          const std::optional<std::filesystem::path>& metadata_source,
                                                          const std::filesystem::path& destination,
                                                          std::string_view format, std::uint32_t max_edge,
                                                          const std::optional<std::string>& auto_recipe,
                                                          const PhotoEditAdjustments& manual) {
  return render(source, metadata_source, destination, format, max_edge, auto_recipe, manual, {});
}

std::expected<ImageSize, std::string> photo_engine_render_with_steps(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& metadata_source,
    const std::filesystem::path& destination, std::string_view format, std::uint32_t max_edge,
    const std::optional<std::string>& auto_recipe, const PhotoEditAdjustments& manual, const PixelStep& before,
    const PixelStep& after, ProfileTrips trips) {
  // An empty step becomes a null pointer, so no callback is installed for it. The other pointers
  // refer to the caller's own objects, which stay alive for the duration of this call.
  return render(source, metadata_source, destination, format, max_edge, auto_recipe, manual,
                {before ? &before : nullptr, after ? &after : nullptr, trips});
}

std::expected<ImageSize, std::string> photo_engine_render_filmstrip(
    const std::filesystem::path& source, const std::filesystem::path& destination,
    const std::optional<std::string>& auto_recipe, std::span<const PhotoEditAdjustments> manual_records,
    std::uint32_t tile_width, std::uint32_t tile_height) {
  auto source_path = photo_engine_path_arg(source, "source path");
  if (!source_path) return std::unexpected(source_path.error());
  auto destination_path = photo_engine_path_arg(destination, "filmstrip destination path");
  if (!destination_path) return std::unexpected(destination_path.error());
  std::vector<PhotoEditAdjustments> records;
  // The same recipe is combined with each manual record, in their given order. One failure
  // abandons the whole strip before anything is drawn.
  for (const PhotoEditAdjustments& manual : manual_records) {
    auto record = engine_adjustments(auto_recipe, manual);
    if (!record) return std::unexpected(record.error());
    records.push_back(*record);
  }
  ImageSize size;
  ErrorBuffer error{};
  if (native_photo_render_filmstrip(source_path->c_str(), destination_path->c_str(), records.data(), records.size(),
                                    tile_width, tile_height, &size.width, &size.height, error.data(),
                                    error.size()) == 0) {
    return std::unexpected(photo_engine_error_text(error, messages::kFilmstripFallback));
  }
  return size;
}

std::expected<RgbaImage, std::string> photo_engine_render_tangent(const std::filesystem::path& source, double yaw,
                                                                  double pitch, double field_of_view,
                                                                  std::uint32_t output_edge) {
  auto path = photo_engine_path_arg(source, "tangent source path");
  if (!path) return std::unexpected(path.error());
  if (output_edge >= (1u << 31)) return fail(messages::kTangentOverflow);
  // Edges the engine refuses get no buffer: its message is the same and no
  // memory is spent on a view that will not be drawn.
  const bool drawable = output_edge >= 1 && output_edge <= 2048;
  RgbaImage image{output_edge, output_edge, {}};
  // Drawable edges take at most 2048 * 2048 * 4 bytes, or 16 MiB. Otherwise the engine receives a
  // null pointer with a length of 0 and is relied on to supply the message.
  if (drawable) image.pixels.assign(std::size_t{output_edge} * output_edge * 4, 0);
  ErrorBuffer error{};
  if (native_photo_render_tangent(path->c_str(), yaw, pitch, field_of_view, output_edge,
                                  drawable ? image.pixels.data() : nullptr, image.pixels.size(), error.data(),
                                  error.size()) == 0) {
    return std::unexpected(photo_engine_error_text(error, messages::kTangentFallback));
  }
  return image;
}

std::expected<PhotoEngineCapabilities, std::string> photo_engine_probe() {
  NativePhotoCapabilities record{};
  ErrorBuffer error{};
  // A record of another version is refused even when the call succeeds, since its flags could not
  // be read by the masks below. The error buffer may then be empty, in which case the fallback
  // text is used.
  if (native_photo_capabilities(&record, error.data(), error.size()) == 0 || record.version != 1) {
    return std::unexpected(photo_engine_error_text(error, messages::kProbeFallback));
  }
  auto bit = [&](std::uint32_t mask) { return (record.flags & mask) != 0; };
  PhotoEngineCapabilities caps;
  caps.maxTextureEdge = record.maxTextureEdge;
  caps.imagingFactory = bit(NATIVE_PHOTO_CAP_IMAGING_FACTORY);
  caps.srgbColorContext = bit(NATIVE_PHOTO_CAP_SRGB_COLOR_CONTEXT);
  caps.jpegOrPngDecoder = bit(NATIVE_PHOTO_CAP_JPEG_OR_PNG_DECODER);
  caps.jpegDecoder = bit(NATIVE_PHOTO_CAP_JPEG_DECODER);
  caps.pngDecoder = bit(NATIVE_PHOTO_CAP_PNG_DECODER);
  caps.webpDecoder = bit(NATIVE_PHOTO_CAP_WEBP_DECODER);
  caps.heicAvailable = bit(NATIVE_PHOTO_CAP_HEIC_AVAILABLE);
  caps.heifContainerAvailable = bit(NATIVE_PHOTO_CAP_HEIF_CONTAINER);
  caps.hevcDecoderAvailable = bit(NATIVE_PHOTO_CAP_HEVC_DECODER);
  caps.gpuAdjustHardware = bit(NATIVE_PHOTO_CAP_GPU_ADJUST_HARDWARE);
  caps.gpuAdjustWarp = bit(NATIVE_PHOTO_CAP_GPU_ADJUST_WARP);
  caps.direct2dInterop = bit(NATIVE_PHOTO_CAP_DIRECT2D_INTEROP);
  caps.gpuAdjust = bit(NATIVE_PHOTO_CAP_GPU_ADJUST);
  caps.gpuTangent = bit(NATIVE_PHOTO_CAP_GPU_TANGENT);
  caps.gpuTangentHardware = bit(NATIVE_PHOTO_CAP_GPU_TANGENT_HARDWARE);
  caps.gpuTangentWarp = bit(NATIVE_PHOTO_CAP_GPU_TANGENT_WARP);
  caps.cpuRenderer = bit(NATIVE_PHOTO_CAP_CPU_RENDERER);
  return caps;
}

std::expected<RgbaImage, std::string> photo_engine_decode_image(const std::filesystem::path& source,
                                                                std::uint32_t max_edge) {
  auto path = photo_engine_path_arg(source, "source path");
  if (!path) return std::unexpected(path.error());
  // The dimensions are read first so that the buffer matches the shape of the image rather than a
  // full square, which at an edge of 16384 would take 1 GiB.
  auto size = photo_engine_read_dimensions(source);
  if (!size) return std::unexpected(size.error());
  // Both 0 and anything above 16384 mean the largest edge for sizing the buffer, while the decoder
  // is still given max_edge as it came.
  const double edge = (max_edge == 0 || max_edge > 16384) ? 16384.0 : double(max_edge);
  // The tighter side decides, and the cap of 1 rules out enlargement. A source of 8000 x 4000 with
  // an edge of 2000 gives a scale of 0.25 and room for 2001 x 1001 pixels.
  const double scale = std::min(1.0, std::min(edge / size->width, edge / size->height));
  // One pixel of slack per side covers the decoder's rounding.
  const std::uint64_t w = std::uint64_t(size->width * scale) + 1;
  const std::uint64_t h = std::uint64_t(size->height * scale) + 1;
  RgbaImage image;
  image.pixels.assign(w * h * 4, 0);
  ErrorBuffer error{};
  if (native_photo_decode_image(path->c_str(), max_edge, image.pixels.data(), image.pixels.size(), &image.width,
                                &image.height, error.data(), error.size()) == 0) {
    return std::unexpected(photo_engine_error_text(error, messages::kImageFallback));
  }
  const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 4;
  // The buffer size rests on a separate reading of the dimensions, so the decoder's own result is
  // checked against it before the slack is trimmed off.
  if (bytes < 1 || bytes > image.pixels.size()) return fail(messages::kProxyInvalidBuffer);
  image.pixels.resize(bytes);
  return image;
}

std::expected<bool, std::string> photo_engine_probe_srgb(const std::filesystem::path& source) {
  auto path = photo_engine_path_arg(source, "source path");
  if (!path) return std::unexpected(path.error());
  std::int32_t srgb = 0;
  ErrorBuffer error{};
  if (native_photo_probe_srgb(path->c_str(), &srgb, error.data(), error.size()) == 0)
    return std::unexpected(photo_engine_error_text(error, messages::kDimensionsFallback));
  // Exactly 1 counts as sRGB; any other value reads as false. A failed probe is returned as an
  // error instead, so callers can tell "not sRGB" from "could not be read".
  return srgb == 1;
}

std::expected<void, std::string> photo_engine_write_png(const std::filesystem::path& destination,
                                                        const RgbaImage& image) {
  auto path = photo_engine_path_arg(destination, "destination path");
  if (!path) return std::unexpected(path.error());
  ErrorBuffer error{};
  // The pixel length goes along with the dimensions, and the image is borrowed for the call.
  // Success has no value to return, so the empty result below stands for it.
  if (native_photo_write_png(path->c_str(), image.pixels.data(), image.pixels.size(), image.width, image.height,
                             error.data(), error.size()) == 0) {
    return std::unexpected(photo_engine_error_text(error, messages::kPngFallback));
  }
  return {};
}

}  // namespace lumivora::photo_engine
