// Prints one hash of the adjusted bytes per recipe and image size, after
// checking that every thread count and register width gives those bytes.
// Run it before and after a change to the adjustment rows and compare the
// two listings: any difference is a changed output bit. The exit status is 1
// when thread counts or widths disagree within one run.
//
//   photo_engine_hashes [--quick]   (--quick: the sizes up to 1800 x 900)
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "photo_engine/adjustments.h"
#include "photo_engine/row_runner.h"
#include "row_workers/row_parallel.h"

namespace {

namespace pe = lumivora::photo_engine;

const bool kRowPoolHandedIn = (photo_engine_set_row_runner(&lumivora::row_workers::run_blocks_across_c), true);

struct Size {
  std::uint32_t width, height;
};

// Odd widths leave padded groups and wrapped columns; the larger sizes
// reach definition radii 1 to 4.
constexpr Size kSizes[] = {{1, 1},      {3, 3},       {37, 5},      {131, 67},   {1023, 17},
                           {1800, 900}, {4403, 2200}, {6000, 4000}, {8192, 4096}};

// Every byte value in each channel, gradients, noise, flat runs and random alpha.
std::vector<std::uint8_t> source_pixels(Size s) {
  std::vector<std::uint8_t> pixels(std::size_t{s.width} * s.height * 4);
  std::mt19937 random(s.width * 31 + s.height);
  for (std::uint32_t y = 0; y < s.height; ++y) {
    for (std::uint32_t x = 0; x < s.width; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t{y} * s.width + x) * 4;
      const std::uint32_t i = y * s.width + x;
      const auto noise = static_cast<int>(random() % 31) - 15;
      auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      switch ((x / 64 + y / 32) % 4) {
        case 0:  // the byte cube walked in order
          p[0] = static_cast<std::uint8_t>(i), p[1] = static_cast<std::uint8_t>(i >> 8);
          p[2] = static_cast<std::uint8_t>(i >> 16);
          break;
        case 1:  // noise
          p[0] = static_cast<std::uint8_t>(random()), p[1] = static_cast<std::uint8_t>(random());
          p[2] = static_cast<std::uint8_t>(random());
          break;
        case 2:  // flat grey and the extremes
          p[0] = p[1] = p[2] = (x / 8) % 3 == 0 ? 0 : (x / 8) % 3 == 1 ? 255 : 128;
          break;
        default:  // gradients with noise
          p[0] = clamp(static_cast<int>(x * 255 / s.width) + noise);
          p[1] = clamp(static_cast<int>(y * 255 / s.height) + noise);
          p[2] = clamp(static_cast<int>((x ^ y) & 255) + noise);
      }
      p[3] = static_cast<std::uint8_t>(random());
    }
  }
  return pixels;
}

std::vector<PhotoEditAdjustments> recipes() {
  using A = PhotoEditAdjustments;
  std::vector<A> list{
      A{14, 0.35, -30, 25, 8, 12, 5, 10, 18, 9, -6, 35},
      A{100, 4, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
      A{-100, -4, -100, -100, -100, -100, 0, -100, -100, -100, -100, 0},
      A{12, 0.4, -35, 28, 9, 14, 6, -12, 20, 11, -7, 40},
      A{0, 0.35, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      A{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100},
      A{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1e-9},
      A{0, 1e-9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      A{0, 0, 0, 0, 1e-40, 0, 0, 0, 0, 0, 0, 0},
      A{0, 0, 0, 0, 0, 1e-6, 0, 0, 0, 0, 0, 0},
      A{0, 0, 0, 0, 0, 0, 0, 0, 0, 1e-9, 0, 0},
      A{0, 0, 0, 0, 0, 1e6, 0, 0, 0, 0, 0, 0},
      A{0, 0, 0, 0, 0, 1e300, 0, 0, 0, 0, 0, 50},  // contrast beyond float: infinities and NaN
      A{0, 0, 0, 0, 0, -1e300, 30, 0, 20, 0, 0, 0},
      A{0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0},
      A{0, 0, 0, 0, 0, 0, 1e-9, 0, 0, 0, 0, 0},
      A{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  // Each of the eleven signed sliders alone at both ends.
  double A::*const fields[] = {&A::brilliance, &A::highlights, &A::shadows, &A::brightness, &A::contrast,
                               &A::saturation, &A::vibrance,   &A::warmth,  &A::tint};
  for (double A::*field : fields) {
    for (double v : {-100.0, 100.0}) {
      A a{};
      a.*field = v;
      list.push_back(a);
    }
  }
  for (double e : {-4.0, 4.0, -1.5}) list.push_back(A{0, e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Random recipes, some with definition and black point off.
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> slider(-100, 100), ev(-4, 4), unit(0, 100);
  while (list.size() < 75) {
    A a{slider(random), ev(random),     slider(random), slider(random), slider(random), slider(random),
        unit(random),   slider(random), slider(random), slider(random), slider(random), unit(random)};
    if (list.size() % 3 == 0) a.definition = 0;
    if (list.size() % 4 == 0) a.blackPoint = 0;
    if (list.size() % 5 == 0) a.vibrance = 0;
    list.push_back(a);
  }
  return list;
}

std::uint64_t hash_of(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const std::vector<PhotoEditAdjustments> list = recipes();
  int disagreements = 0;
  for (const Size size : kSizes) {
    if (quick && std::size_t{size.width} * size.height > 1800 * 900) continue;
    const std::vector<std::uint8_t> source = source_pixels(size);
    std::vector<std::uint8_t> image;
    for (std::size_t r = 0; r < list.size(); ++r) {
      std::uint64_t first = 0;
      bool have_first = false;
      for (pe::RowLanes lanes : {pe::RowLanes::widest, pe::RowLanes::eight}) {
        for (unsigned threads : {1u, 2u, 3u, 4u, 8u}) {
          image.assign(source.begin(), source.end());
          pe::apply_adjustments_cpu(image, size.width, size.height, list[r], threads, lanes);
          const std::uint64_t h = hash_of(image);
          if (!have_first) first = h, have_first = true;
          if (h != first) {
            ++disagreements;
            std::printf("DISAGREE %ux%u recipe %zu threads %u lanes %s\n", size.width, size.height, r, threads,
                        lanes == pe::RowLanes::eight ? "eight" : "widest");
          }
        }
      }
      std::printf("%ux%u recipe %zu %016" PRIx64 "\n", size.width, size.height, r, first);
      std::fflush(stdout);
    }
  }
  return disagreements == 0 ? 0 : 1;
}
