// Large test photos made once per run in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace photo_engine_bench {

// Textured RGBA pixels (gradients and noise) so codecs do real work.
std::vector<std::uint8_t> textured_pixels(std::uint32_t width, std::uint32_t height);

// JPEG files of 6000 x 4000 (24 MP) and 8192 x 4096 (panorama), written by the engine.
const std::filesystem::path& photo_24mp();
const std::filesystem::path& panorama_8k();
// The same panorama in a wide-gamut RGB profile of its own, as a phone writes one.
const std::filesystem::path& panorama_8k_wide_gamut();
const std::filesystem::path& bench_folder();

}  // namespace photo_engine_bench
