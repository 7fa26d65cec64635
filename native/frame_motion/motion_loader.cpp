// The program's native_motion_flow: opens "lumivora-motion.so" once (from any
// thread) and calls it, so OpenCV is mapped only when frames are first compared.
#include "frame_motion/motion_module.h"
#include "program_module/program_module.h"

using namespace lumivora;

extern "C" int32_t native_motion_flow(const uint8_t* frame, const uint8_t* next_frame, int32_t width, int32_t height,
                                      float* flow, char* error_buffer, size_t error_length) {
  static const auto module = program_module::open_module<frame_motion::MotionModule>(frame_motion::kMotionModule);
  if (!module) {
    program_module::write_module_error(error_buffer, error_length, module.error());
    return 0;
  }
  return (*module)->flow(frame, next_frame, width, height, flow, error_buffer, error_length);
}
