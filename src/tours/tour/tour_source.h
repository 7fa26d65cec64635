#pragma once
// How a tour's recording is read: an equirectangular video, or the two fisheye
// lenses of a recording with their description and the camera's orientation.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/video_records.h"
#include "video/lens_models.h"
#include "video/quaternion.h"

namespace lumivora::tour {

struct EquirectSource {
  std::string path;
};

// Orientation samples at `rate` a second from `start`.
struct TourMotion {
  double start = 0;
  double rate = 100;
  std::vector<video::Quaternion> orientations;
};

struct LensSource {
  std::string path;
  std::string lens_description;
  std::optional<models::LensWindow> window;
  std::optional<std::string> second_path;
  bool order_swapped = false;
  TourMotion motion;
};

using TourSource = std::variant<EquirectSource, LensSource>;

// The camera's orientation at video time `t` as the stitcher's rotation; the
// identity without samples.
video::Mat3 orientation_at(const TourMotion& motion, double t);

}  // namespace lumivora::tour
