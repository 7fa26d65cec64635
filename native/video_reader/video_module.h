#pragma once
// The table of "lumivora-video.so", the library that holds the reader's
// FFmpeg code: the flat entry points of video_reader.h, which the program's
// side forwards to once the library is open.
#include <cstdint>

#include "program_module/program_module.h"
#include "video_reader/video_reader.h"

namespace lumivora::video_reader {

inline constexpr program_module::ModuleSpec kVideoModule{"lumivora-video.so", "lumivora_video_module", "video library"};

struct VideoModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(native_video_available)> available;
  program_module::EntryPoint<decltype(native_video_hevc_available)> hevc_available;
  program_module::EntryPoint<decltype(native_video_open)> open;
  program_module::EntryPoint<decltype(native_video_read)> read;
  program_module::EntryPoint<decltype(native_video_read_rows)> read_rows;
  program_module::EntryPoint<decltype(native_video_close)> close;
};

}  // namespace lumivora::video_reader
