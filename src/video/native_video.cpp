/*
 * Bridges C++ callers to the C-style native video reader, turning its status codes and error
 * buffer into Outcome values. Opening yields an object that owns the handle and carries the output
 * size; the reads need that same object, both for the handle and to check the caller's buffers. A
 * whole-frame read is a row read over the full height, so both kinds share one path. Error text
 * from the native side gets a fallback message when it is empty.
 */
#include "video/native_video.h"

#include <algorithm>
#include <array>

#include "models/failure.h"
#include "platform/text_encoding.h"

namespace lumivora::video {

using models::fail;

namespace {

constexpr std::size_t kErrorBufferSize = 1024;
constexpr const char* kPathUnreadableText = "The video's path can't be read.";

// Clamps before widening, because a plain cast would turn -1 into 18446744073709551615.
std::uint64_t not_negative(std::int32_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

}  // namespace

std::string native_error_text(std::span<const char> buffer, const char* fallback) {
  const auto end = std::ranges::find(buffer, '\0');
  std::string text = platform::utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(end - buffer.begin())));
  return text.empty() ? fallback : text;
}

Outcome<OpenedNativeVideo> open_native_video_reader(const std::string& path,
                                                    const std::optional<std::string>& second_path, int mode, int width,
                                                    int height, double start_seconds, double duration_seconds) {
  // The native call takes zero-terminated strings, so a path with a zero inside would be cut there
  // and name a different file.
  if (path.find('\0') != std::string::npos || (second_path && second_path->find('\0') != std::string::npos))
    return fail(kPathUnreadableText);
  std::array<char, kErrorBufferSize> error{};
  NativeVideoInfo info{};
  NativeVideoReader* handle =
      native_video_open(path.c_str(), second_path ? second_path->c_str() : nullptr, mode, width, height, start_seconds,
                        duration_seconds, &info, error.data(), error.size());
  if (handle == nullptr) return fail(native_error_text(error, "The video can't be read."));
  OpenedNativeVideo opened;
  opened.handle.reset(handle);
  opened.duration_seconds = info.duration_seconds;
  // Zero, negative and NaN rates all fail the comparison and become 30.
  opened.frame_rate = info.frame_rate > 0 ? info.frame_rate : 30;
  opened.output_width = not_negative(info.output_width);
  opened.output_height = not_negative(info.output_height);
  opened.source_width = not_negative(info.source_width);
  opened.source_height = not_negative(info.source_height);
  opened.two_lenses = mode == 2;
  return opened;
}

Outcome<std::optional<double>> read_native_video_frame(OpenedNativeVideo& reader, std::span<std::uint8_t> buffer,
                                                       std::span<std::uint8_t> second_buffer) {
  return read_native_video_rows(reader, buffer, second_buffer, 0, static_cast<std::uint32_t>(reader.output_height));
}

Outcome<std::optional<double>> read_native_video_rows(OpenedNativeVideo& reader, std::span<std::uint8_t> buffer,
                                                      std::span<std::uint8_t> second_buffer, std::uint32_t first_row,
                                                      std::uint32_t row_count) {
  // Each buffer must hold a whole frame even when few rows are asked for: 1920 by 1080 needs
  // 8,294,400 bytes.
  const std::size_t needed = reader.frame_bytes();
  if (buffer.size() < needed || (reader.two_lenses && second_buffer.size() < needed))
    return fail("The frame buffer is too small.");
  std::array<char, kErrorBufferSize> error{};
  double time = 0;
  const int32_t status = native_video_read_rows(
      reader.handle.get(), buffer.data(), second_buffer.empty() ? nullptr : second_buffer.data(),
      static_cast<std::int32_t>(first_row), static_cast<std::int32_t>(row_count), &time, error.data(), error.size());
  // 1 means a frame was delivered; 0 is the end of the video, a success without a time. Other
  // values are failures.
  if (status == 1) return std::optional<double>(time);
  if (status == 0) return std::optional<double>();
  return fail(native_error_text(error, "The video stopped reading."));
}

}  // namespace lumivora::video
