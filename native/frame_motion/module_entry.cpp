// The one symbol "lumivora-motion.so" exports.
#include "frame_motion/motion_module.h"

using namespace lumivora::frame_motion;

extern "C" __attribute__((visibility("default"))) const void* lumivora_motion_module() {
  using namespace lumivora::program_module;
  // 0 is the flow's failure status.
  static constexpr MotionModule table{table_version<MotionModule>(), edge<&native_motion_flow, &answers<0>>};
  return &table;
}
