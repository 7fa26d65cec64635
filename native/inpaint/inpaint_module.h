#pragma once
// The table of "lumivora-inpaint.so", the library that holds the OpenCV
// inpainting code; the program's native_telea_inpaint forwards to it once it
// is open.
#include <cstdint>

#include "program_module/program_module.h"
#include "inpaint/telea_inpaint.h"

namespace lumivora::inpaint {

inline constexpr program_module::ModuleSpec kInpaintModule{"lumivora-inpaint.so", "lumivora_inpaint_module",
                                                           "inpainting library"};

struct InpaintModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(native_telea_inpaint)> telea;
};

}  // namespace lumivora::inpaint
