// The one symbol "lumivora-video.so" exports.
#include "video_reader/video_module.h"

using namespace lumivora::video_reader;

extern "C" __attribute__((visibility("default"))) const void* lumivora_video_module() {
  static constexpr VideoModule table{kVideoModule.version, native_video_available, native_video_hevc_available,
                                     native_video_open,   native_video_read,      native_video_close};
  return &table;
}
