// The program's side of the flat entry points: each opens "lumivora-video.so"
// once (from any thread) and calls its table, so FFmpeg is mapped only when a
// video is first read.
#include "program_module/program_module.h"
#include "video_reader/video_module.h"

namespace {

using namespace lumivora;
using video_reader::VideoModule;

const std::expected<const VideoModule*, std::string>& video_module() {
  static const auto module = program_module::open_module<VideoModule>(video_reader::kVideoModule);
  return module;
}

}  // namespace

extern "C" {

int32_t native_video_available(void) { return video_module() ? (*video_module())->available() : 0; }

int32_t native_video_hevc_available(void) { return video_module() ? (*video_module())->hevc_available() : 0; }

NativeVideoReader* native_video_open(const char* path, const char* second_path, int32_t mode, int32_t width,
                                     int32_t height, double start_seconds, double duration_seconds,
                                     NativeVideoInfo* info, char* error_buffer, size_t error_length) {
  const auto& module = video_module();
  if (!module) {
    program_module::write_module_error(error_buffer, error_length, module.error());
    return nullptr;
  }
  return (*module)->open(path, second_path, mode, width, height, start_seconds, duration_seconds, info, error_buffer,
                         error_length);
}

// A handle exists only once the library is open.
int32_t native_video_read(NativeVideoReader* handle, uint8_t* buffer, uint8_t* second_buffer, double* time_seconds,
                          char* error_buffer, size_t error_length) {
  if (handle == nullptr) return -1;
  return (*video_module())->read(handle, buffer, second_buffer, time_seconds, error_buffer, error_length);
}

int32_t native_video_read_rows(NativeVideoReader* handle, uint8_t* buffer, uint8_t* second_buffer, int32_t first_row,
                               int32_t row_count, double* time_seconds, char* error_buffer, size_t error_length) {
  if (handle == nullptr) return -1;
  return (*video_module())
      ->read_rows(handle, buffer, second_buffer, first_row, row_count, time_seconds, error_buffer, error_length);
}

void native_video_close(NativeVideoReader* handle) {
  if (handle != nullptr) (*video_module())->close(handle);
}

}  // extern "C"
