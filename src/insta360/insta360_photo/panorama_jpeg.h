#pragma once
// Panorama JPEG files: SOI, Exif APP1 (optional), the GPano XMP APP1, the ICC
// APP2 segments, then the encoder's stream after its SOI and APP0.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/failure.h"

namespace lumivora::panorama_jpeg {

using Bytes = std::vector<std::uint8_t>;

// Metadata carried over from a source JPEG.
struct JpegMetadataSegments {
  std::optional<Bytes> exif;        // TIFF payload, "Exif\0\0" removed; IFD0's link to IFD1 cut
  std::vector<Bytes> icc_segments;  // whole APP2 payloads, in file order
};

// R, G, B pixels (width * height * 3) at `quality` (1..100), with the GPano
// packet and no Exif or ICC.
Outcome<Bytes> encode_panorama_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                    int quality);
// Plain JPEG encoding of R, G, B pixels, as the encoder gives it.
Outcome<Bytes> encode_rgb_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                               int quality);
Bytes assemble_panorama_jpeg(std::span<const std::uint8_t> encoded, const JpegMetadataSegments& segments,
                             std::uint32_t width, std::uint32_t height);
JpegMetadataSegments read_jpeg_metadata_segments(std::span<const std::uint8_t> source);
// The one-line GPano packet of a full W x H equirectangular panorama.
std::string gpano_xmp_packet(std::uint32_t width, std::uint32_t height);

}  // namespace lumivora::panorama_jpeg
