/*
 * Fills the masked pixels of an RGBA image with OpenCV's Telea inpainting, behind a C function
 * that turns each outcome into a status number. Arguments are checked first, then the image goes
 * through OpenCV as three-channel colour, and the result is merged with the source pixel by pixel.
 * Exceptions end at the C boundary, where their text goes into the caller's buffer.
 */
#include "inpaint/telea_inpaint.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

namespace {

constexpr const char* kNullBuffer = "OpenCV received a null image buffer";
constexpr const char* kInvalidArguments = "OpenCV received invalid image dimensions or radius";
constexpr const char* kUnknownError = "Unknown OpenCV error";
constexpr const char* kUnknownNative = "OpenCV failed with an unknown native exception";

// Truncates to the buffer and always terminates it; writes nothing without room.
void write_message(char* error, uint64_t error_length, const char* text) noexcept {
  if (error == nullptr || error_length == 0) return;
  std::snprintf(error, error_length, "%s", text);
  error[error_length - 1] = '\0';
}

const char* message_or_unknown(const char* text) noexcept {
  return (text != nullptr && text[0] != '\0') ? text : kUnknownError;
}

// cv::Mat takes its sides as int, so the largest allowed side is the largest 32-bit int; the casts
// in inpaint_into rely on this check.
bool valid_arguments(uint32_t width, uint32_t height, float radius) {
  constexpr uint32_t kLargestSide = 2147483647u;
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return false;
  return radius > 0.0f && radius <= 32.0f;  // NaN fails the first comparison
}

void inpaint_into(const uint8_t* source, const uint8_t* mask, uint32_t width, uint32_t height, float radius,
                  uint8_t* output) {
  const int rows = static_cast<int>(height);
  const int cols = static_cast<int>(width);
  const cv::Mat source_rgba(rows, cols, CV_8UC4, const_cast<uint8_t*>(source));
  const cv::Mat mask_grey(rows, cols, CV_8UC1, const_cast<uint8_t*>(mask));
  cv::Mat bgr;
  // cv::inpaint takes one or three channels, not four, so alpha is dropped here and taken from the
  // source again below.
  cv::cvtColor(source_rgba, bgr, cv::COLOR_RGBA2BGR);
  cv::Mat filled;
  cv::inpaint(bgr, mask_grey, filled, static_cast<double>(radius), cv::INPAINT_TELEA);
  cv::Mat filled_rgba;
  cv::cvtColor(filled, filled_rgba, cv::COLOR_BGR2RGBA);
  const uint8_t* painted = filled_rgba.ptr<uint8_t>(0);  // continuous: made by cvtColor
  // Widened before multiplying: 70000 x 70000 is 4.9 billion, more than 32 bits hold.
  const uint64_t pixels = uint64_t{width} * height;
  for (uint64_t i = 0; i < pixels; ++i) {
    const uint64_t at = i * 4;
    // Pixels outside the mask are copied from the source, so they stay exact.
    if (mask[i] == 0) {
      std::memcpy(output + at, source + at, 4);
    } else {
      std::memcpy(output + at, painted + at, 3);
      output[at + 3] = source[at + 3];
    }
  }
}

}  // namespace

extern "C" int32_t native_telea_inpaint(const uint8_t* source, const uint8_t* mask, uint32_t width, uint32_t height,
                                        float radius, uint8_t* output, char* error, uint64_t error_length) {
  if (source == nullptr || mask == nullptr || output == nullptr) {
    write_message(error, error_length, kNullBuffer);
    return 1;
  }
  if (!valid_arguments(width, height, radius)) {
    write_message(error, error_length, kInvalidArguments);
    return 2;
  }
  // cv::Exception derives from std::exception, so its handler must come first or status 3 would
  // never be returned.
  try {
    inpaint_into(source, mask, width, height, radius, output);
    return 0;
  } catch (const cv::Exception& e) {
    write_message(error, error_length, message_or_unknown(e.what()));
    return 3;
  } catch (const std::exception& e) {
    write_message(error, error_length, message_or_unknown(e.what()));
    return 4;
  } catch (...) {
    write_message(error, error_length, kUnknownNative);
    return 5;
  }
}
