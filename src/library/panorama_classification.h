#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/photo_records.h"

namespace lumivora::library {

struct PanoramaClassification {
  models::ProjectionInfo projection;
  models::PhotoKind kind = models::PhotoKind::standard;
  models::ClassificationSource source = models::ClassificationSource::heuristic;
};

// Projection of a flat photo: horizontal field of view 1, nothing else.
models::ProjectionInfo flat_projection();

// Classifies from the GPano properties found as text in the file's first 8 MiB
// and last 2 MiB, else from the aspect ratio. Never fails.
PanoramaClassification read_panorama_metadata(const std::string& path, std::uint32_t width, std::uint32_t height);
PanoramaClassification parse_gpano_xmp(std::uint32_t width, std::uint32_t height, std::string_view text);
std::optional<std::string_view> find_gpano_value(std::string_view text, std::string_view property);
std::optional<std::uint32_t> read_gpano_u32(std::string_view text, std::string_view property);

}  // namespace lumivora::library
