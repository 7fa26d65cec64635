#pragma once
// Insta360 photos made by the tests: a smooth synthetic scene on a sphere
// around the camera, seen through two known fisheye lenses (with the parallax
// of their offset), stored as a side-by-side JPEG followed by a hand-built
// trailer with the metadata and motion-sensor records.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "row_workers/rgb_image.h"
#include "video/lens_models.h"

namespace insp_fixture {

using lumivora::row_workers::RgbImage;
using lumivora::video::Mat3;
using lumivora::video::Vec3;

inline constexpr Mat3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The scene's colour in the direction p (unit, stitcher frame: y down).
std::array<double, 3> scene_rgb(const Vec3& p);
// A scene of latitude bands only: the same under every turn about the vertical.
std::array<double, 3> banded_scene_rgb(const Vec3& p);
using Scene = std::array<double, 3> (*)(const Vec3&);

struct LensSetup {
  std::uint32_t tile = 400;           // each lens tile is tile x tile
  double offset = 0.03;               // each lens's distance from the rig centre, along its axis
  double scene_inverse_distance = 1;  // the scene lies on a sphere of radius 1 / this
  bool mirrored = false;              // trailing code 0x500: lens 0 stored mirrored
  int values_per_lens = 19;           // 19 or 27 (the same lenses in the longer layout)
  double translation_scale = 1;       // >= 0.2 / offset makes the description invalid
};

// A two-lens unified-model description for the setup.
std::string lens_description(const LensSetup& setup);
// Both lens images side by side: what the camera's JPEG holds. `tilt` takes
// the rig's frame to the scene's (a camera held crooked).
RgbImage render_dual_fisheye(const LensSetup& setup, Scene scene = scene_rgb, const Mat3& tilt = kIdentity);
// The equirectangular truth: pixel (c, r) shows scene(rotation * direction).
RgbImage render_equirect_truth(std::uint32_t width, std::uint32_t height, Scene scene = scene_rgb,
                               const Mat3& rotation = kIdentity);

struct InspOptions {
  LensSetup lenses{};
  Scene scene = scene_rgb;
  Mat3 tilt = kIdentity;
  std::string camera_model = "Insta360 X3";
  int calibration_field = 54;                         // 54: 19 values a lens; 111: 27; 5: 6
  std::optional<std::string> calibration_text{};      // instead of lens_description(lenses)
  bool imu = false;                                   // a motion-sensor record measuring gravity for `tilt`
  std::optional<std::array<float, 9>> orientation{};  // field 210
  std::optional<std::uint64_t> capture_mode{};
  std::optional<std::uint64_t> bracket_index{}, bracket_count{};
  std::optional<std::string> bracket_group{};
  std::optional<std::uint64_t> merged{};  // field 74
  bool exif = true;                       // Make, Model and DateTimeOriginal, plus an IFD1 link
  bool icc = true;                        // a wide-gamut profile
  bool trailer = true;
  int quality = 95;
};

// The photo file's bytes; write_insp puts them at `path`.
std::vector<std::uint8_t> insp_bytes(const InspOptions& options);
void write_insp(const std::filesystem::path& path, const InspOptions& options = {});
std::vector<std::uint8_t> trailer_with(const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& records);

// Mean absolute difference over the channels of the pixels `keep` accepts.
template <class Keep>
double mean_abs_difference(const RgbImage& a, const RgbImage& b, Keep keep) {
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (!keep(x, y)) continue;
      const std::size_t at = (std::size_t{y} * a.width + x) * 3;
      for (int c = 0; c < 3; ++c) sum += std::abs(double(a.pixels[at + c]) - double(b.pixels[at + c]));
      n += 3;
    }
  return n == 0 ? 0 : sum / double(n);
}

// The output direction of pixel (c, r) of a W x H equirectangular picture.
Vec3 equirect_direction(double c, double r, std::uint32_t width, std::uint32_t height);
RgbImage decode_jpeg_file(const std::filesystem::path& path);

}  // namespace insp_fixture
