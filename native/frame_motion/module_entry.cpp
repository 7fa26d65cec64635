// The one symbol "lumivora-motion.so" exports.
#include "frame_motion/motion_module.h"

using namespace lumivora::frame_motion;

extern "C" __attribute__((visibility("default"))) const void* lumivora_motion_module() {
  static constexpr MotionModule table{kMotionModule.version, native_motion_flow};
  return &table;
}
