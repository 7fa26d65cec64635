#pragma once
// The C++ face of the native video reader: an owned handle, reads into
// caller buffers, and failures as one message.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "models/failure.h"
#include "video_reader/video_reader.h"

namespace lumivora::video {

struct ReaderCloser {
  void operator()(NativeVideoReader* handle) const { native_video_close(handle); }
};

struct OpenedNativeVideo {
  std::unique_ptr<NativeVideoReader, ReaderCloser> handle;
  double duration_seconds = 0;
  double frame_rate = 30;
  std::uint64_t output_width = 0, output_height = 0;
  std::uint64_t source_width = 0, source_height = 0;
  bool two_lenses = false;
  std::size_t frame_bytes() const { return output_width * output_height * 4; }
};

// mode 2 opens two lenses; see native_video_open.
Outcome<OpenedNativeVideo> open_native_video_reader(const std::string& path,
                                                    const std::optional<std::string>& second_path, int mode, int width,
                                                    int height, double start_seconds, double duration_seconds);
// The frame's time in seconds, none at the end of the video.
Outcome<std::optional<double>> read_native_video_frame(OpenedNativeVideo& reader, std::span<std::uint8_t> buffer,
                                                       std::span<std::uint8_t> second_buffer = {});
// Only output rows [first_row, first_row + row_count) of the next frame, as a
// whole frame would have them; the buffer's other rows may keep earlier ones.
Outcome<std::optional<double>> read_native_video_rows(OpenedNativeVideo& reader, std::span<std::uint8_t> buffer,
                                                      std::span<std::uint8_t> second_buffer, std::uint32_t first_row,
                                                      std::uint32_t row_count);
// The buffer's text up to its first zero (invalid UTF-8 replaced), or `fallback` when empty.
std::string native_error_text(std::span<const char> buffer, const char* fallback);

}  // namespace lumivora::video
