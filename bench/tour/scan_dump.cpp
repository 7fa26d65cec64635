// Writes everything a tour scan of a recording leaves behind, floats as exact
// hex, and the scene picks made from it: two builds' scans compare with diff.
//   tour_scan_dump VIDEO.mp4 > scan.txt
#include <atomic>
#include <cstdio>

#include "json/json.h"
#include "tour/camera_motion_scan.h"
#include "tour/scene_pick.h"

namespace {
using namespace lumivora;

void print_motion(const tour_motion::FrameMotion& m) {
  std::printf("motion row %llu time %a valid %d weight %a inliers %a\n", static_cast<unsigned long long>(m.row), m.time,
              m.valid, m.weight, m.inlier_share);
  std::printf("  direction %a %a %a rotation %a %a %a values", m.direction[0], m.direction[1], m.direction[2],
              m.rotation[0], m.rotation[1], m.rotation[2]);
  for (double v : m.values) std::printf(" %a", v);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tour_scan_dump VIDEO\n");
    return 2;
  }
  std::atomic<bool> cancel{false};
  auto analysis = tour::measure_camera_motion(tour::EquirectSource{argv[1]}, cancel, [](models::TourProgress) {});
  if (!analysis) {
    std::printf("error %s\n", analysis.error().message().c_str());
    return 1;
  }
  for (const auto& row : analysis->rows) std::printf("row time %a sharpness %a\n", row.time, row.sharpness);
  for (const auto& m : analysis->motions) print_motion(m);
  for (const auto& c : analysis->candidates) {
    std::printf("candidate row %llu print", static_cast<unsigned long long>(c.row));
    for (float v : c.print) std::printf(" %a", static_cast<double>(v));
    std::printf("\n");
  }
  std::printf("pick %s\n", json::write_json(tour_pick::pick_scenes(*analysis, {}).pick).c_str());
  return 0;
}
