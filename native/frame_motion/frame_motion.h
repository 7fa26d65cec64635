/* Dense optical flow between two B, G, R, A frames of the same size (rows
 * width * 4 bytes apart): OpenCV's DIS flow, medium preset, one flow object
 * per calling thread, each flow on its calling thread alone.
 *
 * `flow` holds width * height pairs of 32-bit floats (dx, dy in pixels, rows
 * top to bottom). Its contents on entry are the starting estimate; on return
 * the field. Returns 1 when the field was written, 0 on failure with one
 * message in the error buffer (cut to error_length - 1 bytes, zero-ended; a
 * null buffer or a length of 0 drops it). No exception leaves the call.
 * The OpenCV code lives in "lumivora-motion.so", opened on the first call;
 * when it cannot be opened, the call fails with a message that says so. */
#ifndef LUMIVORA_FRAME_MOTION_H
#define LUMIVORA_FRAME_MOTION_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t native_motion_flow(const uint8_t* frame, const uint8_t* next_frame, int32_t width, int32_t height, float* flow,
                           char* error_buffer, size_t error_length);

#ifdef __cplusplus
}
#endif

#endif
