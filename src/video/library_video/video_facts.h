#pragma once
// What the catalog records of a library video, read from its headers only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "models/failure.h"

namespace lumivora::library_video {

struct LibraryVideoFacts {
  std::optional<std::string> camera;
  double duration_seconds = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_360 = false;
  bool from_metadata = false;  // the 360-degree decision came from metadata, not proportions
};

Outcome<LibraryVideoFacts> inspect_library_video(const std::string& path);

}  // namespace lumivora::library_video
