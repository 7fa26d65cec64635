// The decoded image that moves between the parts of the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lumivora::photo_engine {

using IccProfile = std::vector<std::uint8_t>;

struct EngineImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width * height * 4 bytes: R, G, B, A, straight alpha, sRGB-encoded.
  std::vector<std::uint8_t> pixels;
  // The source's RGB ICC profile; encoding converts back into it and embeds it.
  std::shared_ptr<const IccProfile> source_profile;

  std::size_t byte_count() const { return std::size_t{width} * height * 4; }
};

}  // namespace lumivora::photo_engine
