#pragma once
// The table of "lumivora-heif.so", the library that holds the engine's libheif
// code (heif_codec.cpp); the engine's probe_heif and decode_heif forward to it
// once it is open.
#include <cstdint>
#include <span>

#include "program_module/program_module.h"

#include "photo_engine/codecs.h"

namespace lumivora::photo_engine {

inline constexpr program_module::ModuleSpec kHeifModule{"lumivora-heif.so", "lumivora_heif_module", "HEIF library"};

struct HeifModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(probe_heif)> probe;
  program_module::EntryPoint<decltype(decode_heif)> decode;
  // libheif has a decoder for HEVC-coded images.
  bool (*has_hevc_decoder)() noexcept;
};

}  // namespace lumivora::photo_engine
