#pragma once
// Walk-through clips rendered from a known camera path through a synthetic
// textured room (floor one camera height below, walls and ceiling around),
// encoded by ffmpeg as equirectangular H.264.
#include <filesystem>
#include <string>
#include <vector>

namespace lumivora::tour::testing {

// One stretch of the path: the camera turns at `turn` degrees a second and
// moves along its heading at `speed` camera heights a second.
struct Stretch {
  double seconds = 1;
  double turn = 0;
  double speed = 0;
};

struct WalkClip {
  std::filesystem::path path;
  int frames = 0;
  double fps = 30;
};

// `out`: the .mp4 to write; the picture is width x width/2.
WalkClip render_walk_clip(const std::filesystem::path& out, const std::vector<Stretch>& stretches, int width = 960,
                          double fps = 30);

}  // namespace lumivora::tour::testing
