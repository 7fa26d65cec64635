// The one symbol "lumivora-inpaint.so" exports.
#include "inpaint/inpaint_module.h"

using namespace lumivora::inpaint;

extern "C" __attribute__((visibility("default"))) const void* lumivora_inpaint_module() {
  static constexpr InpaintModule table{kInpaintModule.version, native_telea_inpaint};
  return &table;
}
