#pragma once
// The error of Quick Remove's geometry, mask and inpainting steps. It travels
// as a value; the user sees only its message.
#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "models/failure.h"

namespace lumivora::local_inpaint {

enum class QuickRemoveErrorKind {
  Cancelled,
  NoBrushPoints,
  InvalidBrushPoint,  // text: the reason
  UnstableCenter,
  InvalidFieldOfView,     // fov
  InvalidConfiguration,   // text: the reason
  MaskDimensionMismatch,  // sizes: image width, image height, mask width, mask height
  EmptyMask,
  MaskTooLarge,  // coverage, maximum (fractions)
  PointOutsideView,
  Failed,  // text: the message
};

struct QuickRemoveError {
  QuickRemoveErrorKind kind = QuickRemoveErrorKind::Failed;
  std::string text;
  double fov = 0;
  float coverage = 0;
  float maximum = 0;
  std::array<std::uint32_t, 4> sizes{};

  static QuickRemoveError of(QuickRemoveErrorKind kind, std::string text = {}) { return {kind, std::move(text)}; }
  static QuickRemoveError invalid_field_of_view(double fov);
  static QuickRemoveError mask_too_large(float coverage, float maximum);
  static QuickRemoveError mask_dimension_mismatch(std::uint32_t image_width, std::uint32_t image_height,
                                                  std::uint32_t mask_width, std::uint32_t mask_height);
};

template <class T>
using RemovalResult = std::expected<T, QuickRemoveError>;

inline std::unexpected<QuickRemoveError> removal_error(QuickRemoveErrorKind kind, std::string text = {}) {
  return std::unexpected(QuickRemoveError::of(kind, std::move(text)));
}

std::string quick_remove_error_message(const QuickRemoveError& error);
// The error as a failure: a cancel of kind Cancelled, anything else of kind Other.
std::unexpected<Failure> quick_remove_failure(const QuickRemoveError& error);

// The reasons of InvalidBrushPoint.
inline constexpr const char* kPointNotFinite = "coordinates and radius must be finite";
inline constexpr const char* kPitchOutOfRange = "pitch must be between -90 and 90 degrees";
inline constexpr const char* kRadiusOutOfRange = "radius must be greater than zero and no more than 15 degrees";
inline constexpr const char* kCenterNotFinite = "the tangent center must be a finite spherical coordinate";

}  // namespace lumivora::local_inpaint
