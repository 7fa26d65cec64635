// The engine's HEIF codec as the program sees it: opens "lumivora-heif.so"
// once (from any thread) and calls it, so libheif and its codec libraries are
// mapped only when a HEIF file is first read.
#include "photo_engine/heif_loader.h"

#include "photo_engine/heif_module.h"
#include "program_module/program_module.h"

namespace lumivora::photo_engine {
namespace {

const std::expected<const HeifModule*, std::string>& heif_module() {
  static const auto module = program_module::open_module<HeifModule>(kHeifModule);
  return module;
}

}  // namespace

EngineResult<SourceInfo> probe_heif(std::span<const std::uint8_t> bytes) {
  if (!heif_module()) return engine_failure(heif_module().error());
  return (*heif_module())->probe(bytes);
}

EngineResult<void> decode_heif(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink) {
  if (!heif_module()) return engine_failure(heif_module().error());
  return (*heif_module())->decode(bytes, plan, sink);
}

bool heif_has_hevc_decoder() { return heif_module() && (*heif_module())->has_hevc_decoder(); }

}  // namespace lumivora::photo_engine
