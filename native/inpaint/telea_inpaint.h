// Telea inpainting behind one flat C entry point. Buffers belong to the
// caller; no exception ever leaves the call; a failure is a status and a
// zero-terminated UTF-8 message in the caller's error buffer.
//
//   source  width * height * 4 bytes, R G B A, rows top to bottom, read only
//   mask    width * height bytes, non-zero marks a pixel to fill, read only
//   output  width * height * 4 bytes, written in full on success: masked
//           pixels get the inpainted colour and keep their source alpha,
//           every other pixel is the source pixel unchanged
//
// Status: 0 success; 1 a null buffer pointer; 2 width or height 0 or above
// 2147483647, or radius not in (0, 32]; 3 OpenCV's own exception; 4 any
// other standard exception; 5 anything else thrown; 6 the library that holds
// the OpenCV code ("lumivora-inpaint.so", opened on the first call) cannot be
// opened.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t native_telea_inpaint(const uint8_t* source, const uint8_t* mask, uint32_t width, uint32_t height, float radius,
                             uint8_t* output, char* error, uint64_t error_length);

#ifdef __cplusplus
}
#endif
