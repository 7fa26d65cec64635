// The flat entry points: every failure is caught here and becomes a status and
// a message in the caller's buffer.
#include <cstdio>
#include <mutex>
#include <new>

#include "video_reader/reader_state.h"

// The handle given to callers; it is the sole owner of the reader's state.
struct NativeVideoReader {
  std::unique_ptr<lumivora::video_reader::ReaderState> state;
};

namespace {

using namespace lumivora::video_reader;

// Cuts the message to fit: with a length of 5, "cannot" is stored as "cann" and a zero.
void write_error(char* buffer, size_t length, const std::string& message) noexcept {
  if (buffer == nullptr || length == 0) return;
  std::snprintf(buffer, length, "%s", message.c_str());
  buffer[length - 1] = 0;
}

// Needs a reader that opened successfully, as it uses the first source and the first slot
// unchecked. With two lenses, the source size is that of the first.
void fill_info(NativeVideoInfo& info, const ReaderState& r) {
  const AVFormatContext* first = r.sources.front()->format.get();
  // FFmpeg marks an unknown duration with a negative value, which is reported as 0; otherwise
  // 2500000 units become 2.5 seconds.
  info.duration_seconds = first->duration > 0 ? static_cast<double>(first->duration) / AV_TIME_BASE : 0;
  info.frame_rate = r.frame_rate;
  info.output_width = r.output_width;
  info.output_height = r.output_height;
  info.source_width = static_cast<int32_t>(r.slots[0].stream.width);
  info.source_height = static_cast<int32_t>(r.slots[0].stream.height);
  info.stream_count = r.stream_count;
}

// The libraries' own log lines would mix with the program's diagnostic lines
// on standard error; failures reach the caller as messages instead.
void quiet_library_logs() {
  // The log level is shared by the whole process, so one call serves every reader, even when
  // several open at once.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The graphics processor's path is tried first; this build has no device for
// it (create_video_device fails), so every reader opens on the software path.
std::expected<std::unique_ptr<ReaderState>, std::string> open_either_path(const OpenRequest& request) {
  [[maybe_unused]] const auto device = create_video_device();
  return open_reader(request);
}

// Maps the outcomes of read_frames to the C result: 1 for a delivered frame, 0 for the end and -1
// for a failure, whether returned or thrown.
int32_t read_band(ReaderState& reader, std::uint8_t* buffer, std::uint8_t* second_buffer, RowBand rows,
                  double* time_seconds, char* error_buffer, size_t error_length) {
  try {
    auto read = read_frames(reader, buffer, second_buffer, rows, time_seconds);
    if (read) return *read ? 1 : 0;
    // An empty message is replaced so that the caller has some text to show.
    write_error(error_buffer, error_length, read.error().empty() ? kStoppedReading : read.error());
  } catch (const std::exception& e) {
    write_error(error_buffer, error_length, e.what());
  } catch (...) {
    write_error(error_buffer, error_length, kStoppedReading);
  }
  return -1;
}

}  // namespace

extern "C" {

int32_t native_video_available(void) { return avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr ? 1 : 0; }

int32_t native_video_hevc_available(void) { return avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr ? 1 : 0; }

// On success the caller owns the handle and must pass it to native_video_close; on failure the
// result is null and the message is in the error buffer.
NativeVideoReader* native_video_open(const char* path, const char* second_path, int32_t mode, int32_t width,
                                     int32_t height, double start_seconds, double duration_seconds,
                                     NativeVideoInfo* info, char* error_buffer, size_t error_length) {
  try {
    quiet_library_logs();
    // A null second path means there is no second file, whereas an empty one is refused like an
    // empty first path.
    if (path == nullptr || *path == 0 || (second_path != nullptr && *second_path == 0)) {
      write_error(error_buffer, error_length, kPathUnreadable);
      return nullptr;
    }
    OpenRequest request{path, std::nullopt, mode, width, height, start_seconds, duration_seconds};
    if (second_path) request.second_path = second_path;
    auto opened = open_either_path(request);
    if (!opened) {
      write_error(error_buffer, error_length, opened.error().empty() ? kCantRead : opened.error());
      return nullptr;
    }
    // Must come before the next line, which moves the state out and leaves *opened null.
    if (info) fill_info(*info, **opened);
    return new NativeVideoReader{std::move(*opened)};
  } catch (const std::exception& e) {
    write_error(error_buffer, error_length, e.what());
  } catch (...) {
    write_error(error_buffer, error_length, kCantRead);
  }
  return nullptr;
}

int32_t native_video_read(NativeVideoReader* handle, uint8_t* buffer, uint8_t* second_buffer, double* time_seconds,
                          char* error_buffer, size_t error_length) {
  if (handle == nullptr) return -1;
  return read_band(*handle->state, buffer, second_buffer, {0, handle->state->output_height}, time_seconds, error_buffer,
                   error_length);
}

// A successful call uses up the frame, so two bands read one after the other come from different
// moments.
int32_t native_video_read_rows(NativeVideoReader* handle, uint8_t* buffer, uint8_t* second_buffer, int32_t first_row,
                               int32_t row_count, double* time_seconds, char* error_buffer, size_t error_length) {
  if (handle == nullptr) return -1;
  // Subtracting avoids the overflow that first_row + row_count could cause. With a height of 1080
  // and a first row of 1000, at most 80 rows pass; a first row at or past the height leaves no
  // valid count.
  if (first_row < 0 || row_count < 1 || row_count > handle->state->output_height - first_row) {
    write_error(error_buffer, error_length, kNoSuchRows);
    return -1;
  }
  return read_band(*handle->state, buffer, second_buffer, {first_row, row_count}, time_seconds, error_buffer,
                   error_length);
}

// Deleting a null handle does nothing, so closing after a failed open is allowed.
void native_video_close(NativeVideoReader* handle) { delete handle; }

}  // extern "C"
