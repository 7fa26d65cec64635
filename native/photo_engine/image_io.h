// Reading photos into oriented sRGB images and writing images to files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "photo_engine/codecs.h"
#include "photo_engine/engine_failure.h"
#include "photo_engine/engine_image.h"
#include "photo_engine/source_metadata.h"

namespace lumivora::photo_engine {

constexpr std::uint32_t kLargestDecodedEdge = 16384;

// The oriented size a decode at max_edge delivers: within the limit (0 or
// above 16384 means 16384) by one scale factor, halves rounded away from
// zero, each side at least 1; never enlarged.
struct OrientedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
OrientedSize fit_within_edge(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);

// The header of a photo of any supported format.
EngineResult<SourceInfo> read_source_info(const std::string& path);

// Frame 0 of the photo, oriented, reduced to max_edge, converted to sRGB,
// 8-bit RGBA. An RGB source profile stays with the image for encoding.
EngineResult<EngineImage> decode_image_file(const std::string& path, std::uint32_t max_edge);

// The pixels as the engine's own PNG file in the image's source profile holds
// them and a decode of it gives them back; unchanged without an RGB source
// profile other than sRGB.
void round_trip_through_source_profile(EngineImage& image);

enum class OutputFormat { Jpeg = 1, Png = 2 };

// Writes the image with a colour profile (its source profile, converted back
// into, or sRGB). With a metadata source, a JPEG also gets the source's XMP
// rewritten to the new size, the copied Exif tags and GPS directory, and fresh
// orientation, size and colour-space tags; a PNG gets none but still needs a
// readable metadata source. The metadata is read before the destination is
// touched.
EngineResult<void> encode_image_file(const std::string& destination, const std::optional<std::string>& metadata_source,
                                     OutputFormat format, const EngineImage& image);

}  // namespace lumivora::photo_engine
