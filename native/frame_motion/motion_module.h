#pragma once
// The table of "lumivora-motion.so", the library that holds the OpenCV flow
// code; the program's native_motion_flow forwards to it once it is open.
#include <cstdint>

#include "program_module/program_module.h"
#include "frame_motion/frame_motion.h"

namespace lumivora::frame_motion {

inline constexpr program_module::ModuleSpec kMotionModule{"lumivora-motion.so", "lumivora_motion_module",
                                                          "frame motion library"};

struct MotionModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(native_motion_flow)> flow;
};

}  // namespace lumivora::frame_motion
