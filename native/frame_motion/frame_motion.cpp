#include "frame_motion/frame_motion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>
#include <thread>

namespace {

constexpr const char* kCantCompare = "The frames can't be compared.";

void write_error(char* buffer, size_t length, const char* message) noexcept {
  if (buffer == nullptr || length == 0) return;
  std::snprintf(buffer, length, "%s", message);
  buffer[length - 1] = 0;
}

int flow_threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 4, 1u, 2u)); }

// One flow object per thread, made on the thread's first call and released
// when the thread ends. A failed creation is tried again on the next call.
// DIS lowers its finest scale for itself on a frame too small for it, and
// keeps it lowered; the preset's value is put back before every call so that
// no call changes the next one.
cv::DISOpticalFlow& thread_flow() {
  // A quarter of the processors (up to two): OpenCV's workers spin between
  // calls and through the flow's serial steps, and past two they only take
  // time from the decoder's threads; on eight processors two measured an eighth
  // less processor time than four and no slower a scan. Each worker takes
  // whole stripes, so the field is the same at any count.
  static const bool threads = (cv::setNumThreads(flow_threads()), true);
  (void)threads;
  thread_local cv::Ptr<cv::DISOpticalFlow> flow;
  thread_local int preset_finest_scale = 0;
  if (!flow) {
    flow = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM);
    preset_finest_scale = flow->getFinestScale();
  }
  flow->setFinestScale(preset_finest_scale);
  return *flow;
}

// Answers the message of a failure, or none.
const char* compute(const uint8_t* frame, const uint8_t* next_frame, int width, int height, float* flow) {
  const cv::Mat first(height, width, CV_8UC4, const_cast<uint8_t*>(frame), static_cast<size_t>(width) * 4);
  const cv::Mat second(height, width, CV_8UC4, const_cast<uint8_t*>(next_frame), static_cast<size_t>(width) * 4);
  cv::Mat grey_first, grey_second;
  cv::cvtColor(first, grey_first, cv::COLOR_BGRA2GRAY);
  cv::cvtColor(second, grey_second, cv::COLOR_BGRA2GRAY);
  cv::Mat field(height, width, CV_32FC2, flow, static_cast<size_t>(width) * 8);
  thread_flow().calc(grey_first, grey_second, field);
  if (field.data == reinterpret_cast<uchar*>(flow)) return nullptr;
  if (field.rows != height || field.cols != width || field.type() != CV_32FC2)
    return "The frames' comparison came at an unexpected size.";
  for (int y = 0; y < height; ++y)
    std::memcpy(flow + static_cast<size_t>(y) * width * 2, field.ptr<float>(y), static_cast<size_t>(width) * 8);
  return nullptr;
}

}  // namespace

extern "C" int32_t native_motion_flow(const uint8_t* frame, const uint8_t* next_frame, int32_t width, int32_t height,
                                      float* flow, char* error_buffer, size_t error_length) {
  if (frame == nullptr || next_frame == nullptr || flow == nullptr || width < 16 || height < 16) {
    write_error(error_buffer, error_length, kCantCompare);
    return 0;
  }
  try {
    const char* failure = compute(frame, next_frame, width, height, flow);
    if (failure == nullptr) return 1;
    write_error(error_buffer, error_length, failure);
  } catch (const std::exception& e) {
    write_error(error_buffer, error_length, e.what());
  } catch (...) {
    write_error(error_buffer, error_length, kCantCompare);
  }
  return 0;
}
