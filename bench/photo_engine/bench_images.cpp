/*
 * Makes the pictures the benchmarks read: a repeatable texture in memory, and JPEG files encoded
 * from it. Each file is written on the first request for it and its path kept for the rest of the
 * process. All of them share one folder, created when first needed and deleted at exit.
 */
#include "bench_images.h"

#include <lcms2.h>

#include <random>
#include <string>
#include <unistd.h>

#include "photo_engine/image_io.h"
#include "photo_engine/row_runner.h"
#include "row_workers/row_parallel.h"

namespace photo_engine_bench {

// The benchmarks render on the program's row pool.
const bool kRowPoolHandedIn = (photo_engine_set_row_runner(&lumivora::row_workers::run_blocks_across_c), true);

namespace pe = lumivora::photo_engine;

std::vector<std::uint8_t> textured_pixels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  // The fixed seed gives the same pixels in every run, so timings stay comparable.
  std::minstd_rand random(11);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t{y} * width + x) * 4;
      const int noise = static_cast<int>(random() % 25) - 12;
      auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      // Halfway across an 8192 wide image, 4096 * 255 / 8192 gives 127, and noise of -12 to 12
      // makes it 115 to 139. Clamping matters near the edges, where the sum can leave 0 to 255.
      p[0] = clamp(static_cast<int>(x * 255 / width) + noise);
      p[1] = clamp(static_cast<int>(y * 255 / height) + noise);
      // Squares of 64 pixels alternate between 60 and 180: x = 64, y = 0 gives 180, while x = 64,
      // y = 64 gives 60 again.
      p[2] = clamp(static_cast<int>((x / 64 + y / 64) % 2 * 120 + 60) + noise);
      p[3] = 255;
    }
  }
  return pixels;
}

namespace {

// The run's folder, removed with its files when the run ends.
struct BenchFolder {
  // The process id keeps runs at the same time in separate folders.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("lumivora-photo-bench-" + std::to_string(::getpid()));
  BenchFolder() { std::filesystem::create_directories(path); }
  ~BenchFolder() {
    std::error_code ignored;
    // The error code overload doesn't throw on a file system error, which a destructor must not
    // let out.
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& bench_folder() {
  static const BenchFolder folder;
  return folder.path;
}

namespace {

// Display P3's primaries and white with a 2.2 curve.
std::vector<std::uint8_t> wide_gamut_profile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  // With no buffer this call only reports the size needed; the second one fills the bytes.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  // The three channels share this one curve, so it is freed once.
  cmsFreeToneCurve(gamma);
  return bytes;
}

// The encoder writes the pixels converted into the image's own profile, with that profile.
std::filesystem::path make_jpeg(const char* name, std::uint32_t width, std::uint32_t height, bool wide_gamut = false) {
  const auto path = bench_folder() / name;
  pe::EngineImage image;
  image.width = width;
  image.height = height;
  image.pixels = textured_pixels(width, height);
  if (wide_gamut) image.source_profile = std::make_shared<const pe::IccProfile>(wide_gamut_profile());
  (void)pe::encode_image_file(path, std::nullopt, pe::OutputFormat::Jpeg, image);
  return path;
}

}  // namespace

const std::filesystem::path& photo_24mp() {
  static const auto path = make_jpeg("photo-24mp.jpg", 6000, 4000);
  return path;
}

const std::filesystem::path& panorama_8k() {
  static const auto path = make_jpeg("panorama-8k.jpg", 8192, 4096);
  return path;
}

const std::filesystem::path& panorama_8k_wide_gamut() {
  // Its own file name lets it sit beside the plain panorama.
  static const auto path = make_jpeg("panorama-8k-wide.jpg", 8192, 4096, true);
  return path;
}

}  // namespace photo_engine_bench
