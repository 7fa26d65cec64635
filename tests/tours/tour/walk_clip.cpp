/*
 * Renders a walk through a box-shaped room frame by frame and pipes the raw RGB pictures to
 * ffmpeg, which encodes them. Each pixel's ray is turned by the current heading and followed to
 * the wall it hits, where layered noise gives the colour. The noise depends only on the place on
 * the wall, so texture stays put while the camera moves. Failures of the pipe or of ffmpeg are
 * reported as gtest expectations, so the renderer belongs inside a running test.
 */
#include "walk_clip.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <span>

#include "row_workers/row_parallel.h"

namespace lumivora::tour::testing {

namespace {

constexpr double kPi = std::numbers::pi;

// Maps a grid point and seed to a fixed value in 0..1. The unsigned arithmetic wraps on purpose,
// and negative coordinates work too.
double hash(int x, int y, int seed) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                    static_cast<std::uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

double value_noise(double u, double v, int seed) {
  // floor rather than a plain cast keeps cells even below zero: -0.3 lies in cell -1 at offset
  // 0.7.
  const double fu = std::floor(u), fv = std::floor(v);
  const int iu = static_cast<int>(fu), iv = static_cast<int>(fv);
  double a = u - fu, b = v - fv;
  // Eases the offset so the slope is zero at cell borders and no creases show: 0.25 becomes 0.0625
  // * 2.5 = 0.15625.
  a = a * a * (3 - 2 * a);
  b = b * b * (3 - 2 * b);
  const double top = hash(iu, iv, seed) * (1 - a) + hash(iu + 1, iv, seed) * a;
  const double bottom = hash(iu, iv + 1, seed) * (1 - a) + hash(iu + 1, iv + 1, seed) * a;
  return top * (1 - b) + bottom * b;
}

// Room: x in [-8, 8], y in [-1, 3] (camera at 0), z in [-12, 12].
std::array<std::uint8_t, 3> shade(const std::array<double, 3>& p, const std::array<double, 3>& d) {
  constexpr double lo[3] = {-8, -1, -12}, hi[3] = {8, 3, 12};
  double best = 1e30;
  int axis = 0;
  for (int k = 0; k < 3; ++k) {
    // A ray parallel to this pair of walls never meets them, and dividing by zero is avoided.
    if (d[k] == 0) continue;
    const double t = ((d[k] > 0 ? hi[k] : lo[k]) - p[k]) / d[k];
    if (t > 0 && t < best) {
      best = t;
      // Numbers the six faces: the floor (y, downwards) is 2, the wall at z = 12 is 5. The number
      // picks both tint and noise seeds.
      axis = k * 2 + (d[k] > 0);
    }
  }
  const std::array<double, 3> q = {p[0] + d[0] * best, p[1] + d[1] * best, p[2] + d[2] * best};
  const int k = axis / 2;
  const double u = q[(k + 1) % 3], v = q[(k + 2) % 3];
  // The four weights add up to about 1.11, so a bright spot can pass 255 and is clamped below.
  double n = 0, scale = 1.6, weight = 0.55;
  for (int octave = 0; octave < 4; ++octave, scale *= 2.3, weight *= 0.55)
    n += weight * value_noise(u * scale, v * scale, axis * 7 + octave);
  static constexpr double kTint[6][3] = {{1, .7, .5},  {.5, .8, 1}, {.9, .9, .7},
                                         {.6, .6, .6}, {.7, 1, .6}, {1, .6, .9}};
  std::array<std::uint8_t, 3> rgb{};
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(std::clamp(n * 255 * kTint[axis][c], 0.0, 255.0));
  return rgb;
}

}  // namespace

WalkClip render_walk_clip(const std::filesystem::path& out, const std::vector<Stretch>& stretches, int width,
                          double fps) {
  // 4:2:0 video needs even sides, so the width should be a multiple of 4.
  const int height = width / 2;
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " +
                              std::to_string(width) + "x" + std::to_string(height) + " -r " + std::to_string(fps) +
                              " -i - -c:v libx264 -preset veryfast -crf 14 -g 30 -pix_fmt yuv420p '" + out.string() +
                              "'";
  FILE* pipe = ::popen(command.c_str(), "w");
  EXPECT_NE(pipe, nullptr);
  WalkClip clip{out, 0, fps};
  std::vector<std::uint8_t> frame(std::size_t(width) * height * 3);
  // Each pixel's viewing direction before the turn is the same in every frame: worked out once.
  std::vector<std::array<double, 3>> rays(std::size_t(width) * height);
  for (int r = 0; r < height; ++r) {
    const double lat = kPi / 2 - (r + 0.5) * kPi / height;
    for (int c = 0; c < width; ++c) {
      const double lon = ((c + 0.5) / width - 0.5) * 2 * kPi;
      rays[std::size_t(r) * width + c] = {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
    }
  }
  // The pose carries over from one stretch to the next. Nothing stops the camera at a wall, so a
  // path has to stay within 8 units in x and 12 in z of the start.
  double yaw = 0, x = 0, z = 0;
  for (const Stretch& s : stretches) {
    const int count = static_cast<int>(std::lround(s.seconds * fps));
    for (int f = 0; f < count; ++f, ++clip.frames) {
      const double cy = std::cos(yaw), sy = std::sin(yaw);
      // Each pixel depends on its ray alone: rows are shaded on the row workers.
      row_workers::run_rows_in_parallel(
          std::span<std::uint8_t>(frame), std::size_t(width) * 3,
          row_workers::rows_per_worker(height, 4 * row_workers::row_worker_count()),
          [&](std::span<std::uint8_t> row, std::size_t y) {
            for (std::size_t c = 0; c < std::size_t(width); ++c) {
              const auto& [dx, dy, dz] = rays[y * width + c];
              // Turns the ray about the vertical: at a yaw of 90 degrees the middle column (0, 0,
              // 1) looks along (1, 0, 0), the walking direction.
              const auto rgb = shade({x, 0, z}, {cy * dx + sy * dz, dy, -sy * dx + cy * dz});
              std::copy(rgb.begin(), rgb.end(), row.begin() + c * 3);
            }
          });
      // Written before the pose changes, so the first frame shows the starting place. The turn is
      // then applied before the step: 90 degrees a second at 30 fps adds 3 degrees a frame.
      std::fwrite(frame.data(), 1, frame.size(), pipe);
      yaw += s.turn * kPi / 180 / fps;
      x += s.speed / fps * std::sin(yaw);
      z += s.speed / fps * std::cos(yaw);
    }
  }
  // Waits for ffmpeg to end, so the clip is complete on return.
  EXPECT_EQ(::pclose(pipe), 0);
  return clip;
}

}  // namespace lumivora::tour::testing
