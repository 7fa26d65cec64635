/* The native video reader: frames of a video, or of a two-lens recording (two
 * files, or two video tracks of one file), decoded and scaled to a chosen
 * size as 8-bit B, G, R, A, rows top to bottom without padding.
 *
 * Conventions:
 *  - Paths are NUL-terminated UTF-8.
 *  - Entry points that can fail take an error buffer and its length. On
 *    failure one UTF-8 message is written, cut to length - 1 bytes and
 *    zero-terminated; a null buffer or a length of 0 drops it. Success
 *    writes nothing.
 *  - No C++ exception leaves an entry point.
 *  - A handle is used by one thread at a time; different handles may be
 *    used on different threads at once.
 *
 * The decoding code and FFmpeg live in "lumivora-video.so", opened on the
 * first call (video_module.h); when it cannot be opened, the entry points
 * fail with a message that says so and native_video_available gives 0.
 *
 * C++ callers use "video/native_video.h", which owns the handle and
 * turns failures into messages.
 */
#ifndef LUMIVORA_VIDEO_READER_H
#define LUMIVORA_VIDEO_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NativeVideoReader NativeVideoReader;

typedef struct NativeVideoInfo {
  double duration_seconds; /* 0 when unknown */
  double frame_rate;       /* 30 when unknown */
  int32_t output_width;
  int32_t output_height;
  int32_t source_width;
  int32_t source_height;
  int32_t stream_count;
} NativeVideoInfo;

/* 1 when the decoding libraries are usable, 0 otherwise. */
int32_t native_video_available(void);

/* 1 when the decoding libraries have an HEVC decoder, 0 otherwise. */
int32_t native_video_hevc_available(void);

/* mode 2: two lenses (frames width x width); any other: one picture, plus the
 * first near-square stream of second_path when one is given. width/height of
 * 0 or less take the first stream's size. start_seconds > 0 skips earlier
 * frames; duration_seconds > 0 ends the window there. Null on failure. */
NativeVideoReader* native_video_open(const char* path, const char* second_path, int32_t mode, int32_t width,
                                     int32_t height, double start_seconds, double duration_seconds,
                                     NativeVideoInfo* info, char* error_buffer, size_t error_length);

/* 1: a frame (or lens pair) was delivered; 0: the video has ended; -1:
 * failure (a null handle gives -1 and no message). Each non-null buffer must
 * hold output_width * output_height * 4 bytes; time_seconds gets the first
 * slot's time. */
int32_t native_video_read(NativeVideoReader* handle, uint8_t* buffer, uint8_t* second_buffer, double* time_seconds,
                          char* error_buffer, size_t error_length);

/* native_video_read writing only output rows first_row .. first_row +
 * row_count - 1 (or a few more, for the scaler's alignment), each the same
 * bytes the whole frame would have there; the buffers' other rows keep what
 * they held. A band outside the output rows gives -1. */
int32_t native_video_read_rows(NativeVideoReader* handle, uint8_t* buffer, uint8_t* second_buffer, int32_t first_row,
                               int32_t row_count, double* time_seconds, char* error_buffer, size_t error_length);

void native_video_close(NativeVideoReader* handle);

#ifdef __cplusplus
}
#endif

#endif
