#pragma once
// What upload tests hand the store: the base64 checksum header of a digest,
// and panoramas of noise, which compress badly and so make large files.
#include <sodium.h>

#include <cstdint>
#include <random>
#include <string>

#include "fixtures.h"

namespace lumivora_test {

inline std::string base64_of_hex(const std::string& hex) {
  unsigned char bytes[64];
  std::size_t n = 0;
  sodium_hex2bin(bytes, sizeof bytes, hex.data(), hex.size(), nullptr, &n, nullptr);
  char out[128];
  sodium_bin2base64(out, sizeof out, bytes, n, sodium_base64_VARIANT_ORIGINAL);
  return out;
}

inline photo_engine_test::Rgba noise(std::uint32_t w, std::uint32_t h) {
  photo_engine_test::Rgba image = photo_engine_test::solid(w, h, 0, 0, 0);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) image.pixels[i + c] = static_cast<std::uint8_t>(random());
  return image;
}

}  // namespace lumivora_test
