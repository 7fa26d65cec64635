// The one symbol "lumivora-video.so" exports.
#include "video_reader/video_module.h"

using namespace lumivora::video_reader;

// The table is static, so the pointer stays valid while the library is loaded and the loader can
// keep it. Entries are given by position and must follow the order of VideoModule's members; each
// names its entry point and that call's failure answer.
extern "C" __attribute__((visibility("default"))) const void* lumivora_video_module() {
  using namespace lumivora::program_module;
  // The entry points' own failure answers: not available, null, -1.
  static constexpr VideoModule table{table_version<VideoModule>(),
                                     edge<&native_video_available, &answers<0>>,
                                     edge<&native_video_hevc_available, &answers<0>>,
                                     edge<&native_video_open, &answers<nullptr>>,
                                     edge<&native_video_read, &answers<-1>>,
                                     edge<&native_video_read_rows, &answers<-1>>,
                                     edge<&native_video_close, &answers_nothing>};
  return &table;
}
