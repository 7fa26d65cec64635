// Our own reading and writing of the JPEG APP segments that hold Exif, XMP
// and ICC data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "photo_engine/source_metadata.h"

namespace lumivora::photo_engine {

struct JpegAppSegment {
  std::uint8_t marker = 0;  // 0xE0 + n
  std::span<const std::uint8_t> payload;
};

// Exif (APP1 "Exif\0\0"), standard XMP (APP1 "http://ns.adobe.com/xap/1.0/\0")
// and the ICC profile (APP2 "ICC_PROFILE\0" chunks, joined by sequence number).
SourceMetadata read_jpeg_metadata(std::span<const JpegAppSegment> segments);

// Whether an Adobe APP14 segment marks the CMYK data as inverted.
bool jpeg_has_adobe_marker(std::span<const JpegAppSegment> segments);

// Payloads of the segments to write: one Exif APP1, one APP1 per XMP packet
// and as many APP2 chunks as the profile needs. Empty when a payload would
// not fit in a segment.
struct JpegSegmentPayload {
  std::uint8_t marker = 0;
  std::vector<std::uint8_t> payload;
};
constexpr std::size_t kMaxJpegSegmentPayload = 65533;
std::vector<JpegSegmentPayload> exif_segment(std::span<const std::uint8_t> tiff);
std::vector<JpegSegmentPayload> xmp_segment(const std::string& packet);
std::vector<JpegSegmentPayload> icc_segments(std::span<const std::uint8_t> profile);

}  // namespace lumivora::photo_engine
