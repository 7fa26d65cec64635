/*
 * Builds the removal errors that carry figures and turns an error into the sentence the user
 * reads. The factories fill just the fields that belong to their kind, and the message switch
 * reads the same fields back by kind. The failure wrapper then pairs that sentence with a coarser
 * kind for the rest of the program.
 */
#include "local_inpaint/quick_remove_error.h"

#include <charconv>
#include <cstdio>

namespace lumivora::local_inpaint {
namespace {

// The shortest text that reads back to the same double, never an exponent.
std::string shortest(double value) {
  // The longest fixed text of a double stays below 330 characters, so 400 hold it and the error
  // code of to_chars needs no check. For example, 95.5 gives "95.5".
  char buffer[400];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  return std::string(buffer, end);
}

// Turns a fraction into a percentage with one decimal: 0.256 gives "25.6".
std::string percent(float fraction) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(fraction * 100.0f));
  return buffer;
}

}  // namespace

QuickRemoveError QuickRemoveError::invalid_field_of_view(double fov) {
  QuickRemoveError error = of(QuickRemoveErrorKind::InvalidFieldOfView);
  error.fov = fov;
  return error;
}

QuickRemoveError QuickRemoveError::mask_too_large(float coverage, float maximum) {
  QuickRemoveError error = of(QuickRemoveErrorKind::MaskTooLarge);
  error.coverage = coverage;
  error.maximum = maximum;
  return error;
}

QuickRemoveError QuickRemoveError::mask_dimension_mismatch(std::uint32_t image_width, std::uint32_t image_height,
                                                           std::uint32_t mask_width, std::uint32_t mask_height) {
  QuickRemoveError error = of(QuickRemoveErrorKind::MaskDimensionMismatch);
  // The message reads these by index, image before mask and width before height, so the order must
  // match there.
  error.sizes = {image_width, image_height, mask_width, mask_height};
  return error;
}

std::string quick_remove_error_message(const QuickRemoveError& error) {
  using K = QuickRemoveErrorKind;
  switch (error.kind) {
    case K::Cancelled:
      return "Quick Remove was cancelled";
    case K::NoBrushPoints:
      return "At least one brush point is required";
    case K::InvalidBrushPoint:
      return "Invalid brush point: " + error.text;
    case K::UnstableCenter:
      return "The brush points do not have a stable spherical center";
    case K::InvalidFieldOfView:
      return "The tangent field of view (" + shortest(error.fov) + " degrees) must be between 8 and 90 degrees";
    case K::InvalidConfiguration:
      return "Invalid Quick Remove configuration: " + error.text;
    case K::MaskDimensionMismatch:
      return "Image dimensions " + std::to_string(error.sizes[0]) + "x" + std::to_string(error.sizes[1]) +
             " do not match mask dimensions " + std::to_string(error.sizes[2]) + "x" + std::to_string(error.sizes[3]);
    case K::EmptyMask:
      return "The brush mask is empty";
    case K::MaskTooLarge:
      return "The brush covers " + percent(error.coverage) + "% of the tangent patch; the maximum is " +
             percent(error.maximum) + "%";
    case K::PointOutsideView:
      return "A brush point falls outside the tangent view";
    case K::Failed:
      return "Quick Remove failed: " + error.text;
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "Quick Remove failed";
}

std::unexpected<Failure> quick_remove_failure(const QuickRemoveError& error) {
  // Cancelled keeps its own kind so that callers can tell a stopped run from a failed one without
  // reading the text.
  const FailureKind kind = error.kind == QuickRemoveErrorKind::Cancelled ? FailureKind::Cancelled : FailureKind::Other;
  return models::fail(kind, quick_remove_error_message(error));
}

}  // namespace lumivora::local_inpaint
