#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivora::library {

struct Projection {
  std::string type = "flat";  // "equirectangular", "cylindrical" or "flat"
  double horizontal_fov = 1;
  std::optional<double> vertical_fov, vertical_offset;
  std::optional<std::uint32_t> full_width, full_height, cropped_width, cropped_height, cropped_left,
      cropped_top;
};

struct PanoramaClassification {
  Projection projection;
  std::string kind;    // "sphere360", "partial" or "standard"
  std::string source;  // "metadata" or "heuristic"
};

// Classifies from the GPano properties found as text in the file's first 8 MiB
// and last 2 MiB, else from the aspect ratio. Never fails.
PanoramaClassification read_panorama_metadata(const std::string& path, std::uint32_t width,
                                              std::uint32_t height);
PanoramaClassification parse_gpano_xmp(std::uint32_t width, std::uint32_t height, std::string_view text);
std::optional<std::string_view> find_gpano_value(std::string_view text, std::string_view property);
std::optional<std::uint32_t> read_gpano_u32(std::string_view text, std::string_view property);

}  // namespace lumivora::library
