/*
 * Runs the native inpainting only when some mask byte is set and the buffers can hold the size
 * they declare. Mismatched dimensions are refused first, so every later check can use the image's
 * width and height for both buffers. The native layer writes into a fresh buffer, so the caller's
 * image stays unchanged whether the call succeeds, fails or is cancelled.
 */
#include "local_inpaint/telea_inpaint_checked.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "inpaint/telea_inpaint.h"
#include "photo_engine/engine.h"

namespace lumivora::local_inpaint {
namespace {

constexpr std::size_t kErrorBufferLength = 1024;
constexpr const char* kUnexpectedDimensions = "OpenCV returned an image with unexpected dimensions";

// The buffers must hold what their dimensions promise before the native layer reads them.
bool holds_its_pixels(const photo_composition::RgbaImage& image, const photo_composition::GreyImage& mask) {
  // Width is widened before multiplying, and the byte count is divided by 4 instead of the pixel
  // count being multiplied, so large dimensions cannot wrap and pass.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  return image.pixels.size() / 4 >= pixels && mask.pixels.size() >= pixels;
}

}  // namespace

RemovalResult<photo_composition::RgbaImage> telea_inpaint_checked(const photo_composition::RgbaImage& image,
                                                                  const photo_composition::GreyImage& mask, int radius,
                                                                  const CancelProbe& cancelled) {
  using K = QuickRemoveErrorKind;
  if (image.width != mask.width || image.height != mask.height)
    return std::unexpected(
        QuickRemoveError::mask_dimension_mismatch(image.width, image.height, mask.width, mask.height));
  if (radius < 1 || radius > 32)
    return removal_error(K::InvalidConfiguration, "OpenCV Telea radius must be between 1 and 32 pixels");
  if (cancelled()) return removal_error(K::Cancelled);
  // all_of is also true for an empty range, so an image without pixels ends here as well.
  if (std::all_of(mask.pixels.begin(), mask.pixels.end(), [](std::uint8_t v) { return v == 0; })) return image;
  if (!holds_its_pixels(image, mask)) return removal_error(K::Failed, kUnexpectedDimensions);

  std::vector<std::uint8_t> output(image.pixels.size(), 0);
  std::array<char, kErrorBufferLength> error{};
  const std::int32_t status =
      native_telea_inpaint(image.pixels.data(), mask.pixels.data(), image.width, image.height,
                           static_cast<float>(radius), output.data(), error.data(), error.size());
  // Asked before the status is read: a run cancelled meanwhile ends as Cancelled even if the
  // native call failed, and its output is dropped.
  if (cancelled()) return removal_error(K::Cancelled);
  if (status != 0) {
    std::string text = photo_engine::photo_engine_error_text(error, "");
    // A failure without text still names its status, for example "OpenCV Telea returned status 3".
    if (text.empty()) text = "OpenCV Telea returned status " + std::to_string(status);
    return removal_error(K::Failed, std::move(text));
  }
  if (output.size() / 4 < std::uint64_t{image.width} * image.height)
    return removal_error(K::Failed, kUnexpectedDimensions);
  return photo_composition::RgbaImage{image.width, image.height, std::move(output)};
}

}  // namespace lumivora::local_inpaint
