// The program's native_telea_inpaint: opens "lumivora-inpaint.so" once (from
// any thread) and calls it, so OpenCV is mapped only when a removal first runs.
#include "inpaint/inpaint_module.h"
#include "program_module/program_module.h"

using namespace lumivora;

extern "C" int32_t native_telea_inpaint(const uint8_t* source, const uint8_t* mask, uint32_t width, uint32_t height,
                                        float radius, uint8_t* output, char* error, uint64_t error_length) {
  static const auto module = program_module::open_module<inpaint::InpaintModule>(inpaint::kInpaintModule);
  if (!module) {
    program_module::write_module_error(error, error_length, module.error());
    return 6;
  }
  return (*module)->telea(source, mask, width, height, radius, output, error, error_length);
}
