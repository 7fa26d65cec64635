// The one symbol "lumivora-inpaint.so" exports.
#include "inpaint/inpaint_module.h"

using namespace lumivora::inpaint;

extern "C" __attribute__((visibility("default"))) const void* lumivora_inpaint_module() {
  using namespace lumivora::program_module;
  // 6, as when the library cannot be opened.
  static constexpr InpaintModule table{table_version<InpaintModule>(), edge<&native_telea_inpaint, &answers<6>>};
  return &table;
}
