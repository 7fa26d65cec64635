// The one symbol "lumivora-heif.so" exports.
#include <libheif/heif.h>

#include "photo_engine/heif_module.h"

using namespace lumivora::photo_engine;

namespace {

bool libheif_decodes_hevc() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* lumivora_heif_module() {
  static constexpr HeifModule table{kHeifModule.version, probe_heif, decode_heif, libheif_decodes_hevc};
  return &table;
}
