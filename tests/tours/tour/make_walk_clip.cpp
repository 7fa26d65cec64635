// Writes a rendered walk-through clip for the browser tests:
//   make_walk_clip OUT.mp4 WIDTH SECONDS,TURN,SPEED [SECONDS,TURN,SPEED ...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "walk_clip.h"

int main(int argc, char** argv) {
  // argc counts the program name, so four means an output, a width and at least one stretch.
  if (argc < 4) {
    std::fprintf(stderr, "usage: make_walk_clip OUT.mp4 WIDTH SECONDS,TURN,SPEED...\n");
    return 2;
  }
  std::vector<lumivora::tour::testing::Stretch> stretches;
  for (int i = 3; i < argc; ++i) {
    lumivora::tour::testing::Stretch s;
    // sscanf returns how many numbers it read: "1,30" gives 2 and is refused.
    if (std::sscanf(argv[i], "%lf,%lf,%lf", &s.seconds, &s.turn, &s.speed) != 3) {
      std::fprintf(stderr, "unreadable stretch %s\n", argv[i]);
      return 2;
    }
    stretches.push_back(s);
  }
  const auto clip = lumivora::tour::testing::render_walk_clip(argv[1], stretches, std::atoi(argv[2]));
  std::printf("%d\n", clip.frames);
  // A clip without frames counts as a failure for the caller.
  return clip.frames > 0 ? 0 : 1;
}
