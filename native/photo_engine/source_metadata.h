// What the engine reads from a photo besides its pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "photo_engine/engine_image.h"

namespace lumivora::photo_engine {

struct SourceMetadata {
  std::vector<std::vector<std::uint8_t>> exif_blocks;  // TIFF structures, in file order
  std::vector<std::string> xmp_packets;                // standard XMP packets, in file order
  std::shared_ptr<const IccProfile> icc;               // embedded ICC profile, if any
};

// A photo's header: stored size (before orientation), orientation and metadata.
struct SourceInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;
  bool orientation_applied_by_decoder = false;  // HEIF transforms come from the container
  SourceMetadata metadata;

  std::uint16_t effective_orientation() const { return orientation_applied_by_decoder ? 1 : orientation; }
  bool swaps_sides() const { return effective_orientation() >= 5; }
  std::uint32_t oriented_width() const { return swaps_sides() ? height : width; }
  std::uint32_t oriented_height() const { return swaps_sides() ? width : height; }
};

}  // namespace lumivora::photo_engine
