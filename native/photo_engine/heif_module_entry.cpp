// The one symbol "lumivora-heif.so" exports.
#include <libheif/heif.h>

#include "photo_engine/heif_module.h"

using namespace lumivora::photo_engine;

namespace {

// Turns libheif's int into the bool that the module table's entry returns.
bool libheif_decodes_hevc() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

template <class T>
EngineResult<T> heif_failed(std::string_view what) {
  return engine_failure(std::string(what));
}

}  // namespace

// C linkage keeps the name exactly as kHeifModule spells it, and default visibility exports it.
extern "C" __attribute__((visibility("default"))) const void* lumivora_heif_module() {
  using namespace lumivora::program_module;
  // Static, so the returned pointer stays valid while the library is loaded.
  static constexpr HeifModule table{table_version<HeifModule>(), edge<&probe_heif, &heif_failed<SourceInfo>>,
                                    edge<&decode_heif, &heif_failed<void>>,
                                    edge<&libheif_decodes_hevc, &answers<false>>};
  return &table;
}
