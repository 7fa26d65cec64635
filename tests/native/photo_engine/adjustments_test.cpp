// The adjustment pipeline on the CPU: the worked pixels, the definition
// neighbourhood, the backends, thread-count independence and the formulas'
// bytes on panoramas at every adjustment's extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "fixtures.h"
#include "photo_engine/adjustments.h"

namespace adjustments_cases {

namespace pe = lumivora::photo_engine;

namespace {

std::vector<std::uint8_t> pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return {r, g, b, a};
}

PhotoEditAdjustments with(double PhotoEditAdjustments::*field, double value) {
  PhotoEditAdjustments a{};
  a.*field = value;
  return a;
}

// A 3 x 3 grey image, the centre brighter than its neighbours.
std::vector<std::uint8_t> grey_cross(std::uint8_t centre, std::uint8_t around) {
  std::vector<std::uint8_t> image;
  for (int i = 0; i < 9; ++i) {
    const std::uint8_t v = i == 4 ? centre : around;
    image.insert(image.end(), {v, v, v, 255});
  }
  return image;
}

}  // namespace

TEST(Adjustments, WorkedPixels) {
  struct Case {
    std::string name;
    PhotoEditAdjustments adjustments;
    std::vector<std::uint8_t> in, out;
  };
  const Case cases[] = {
      {"exposure 1", with(&PhotoEditAdjustments::exposure, 1), pixel(128, 64, 32), pixel(255, 128, 64)},
      {"brightness 100 rounds 127.5 up", with(&PhotoEditAdjustments::brightness, 100), pixel(0, 0, 0),
       pixel(128, 128, 128)},
      {"shadows 100", with(&PhotoEditAdjustments::shadows, 100), pixel(0, 0, 0), pixel(87, 87, 87)},
      {"black point 100", with(&PhotoEditAdjustments::blackPoint, 100), pixel(46, 47, 200), pixel(0, 1, 188)},
      {"saturation -100", with(&PhotoEditAdjustments::saturation, -100), pixel(200, 100, 50), pixel(118, 118, 118)},
      {"warmth 100", with(&PhotoEditAdjustments::warmth, 100), pixel(100, 100, 100), pixel(112, 100, 88)},
      {"tint 100 lowers green", with(&PhotoEditAdjustments::tint, 100), pixel(200, 200, 200), pixel(209, 182, 209)},
      {"exposure -4 divides by 16", with(&PhotoEditAdjustments::exposure, -4), pixel(255, 160, 16), pixel(16, 10, 1)},
      {"vibrance keeps grey", with(&PhotoEditAdjustments::vibrance, 100), pixel(90, 90, 90), pixel(90, 90, 90)},
      {"alpha passes through", with(&PhotoEditAdjustments::brightness, 100), pixel(0, 0, 0, 0),
       pixel(128, 128, 128, 0)},
      {"all zero is the identity", PhotoEditAdjustments{}, pixel(1, 127, 254, 9), pixel(1, 127, 254, 9)},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> image = c.in;
    pe::apply_adjustments_cpu(image, 1, 1, c.adjustments);
    EXPECT_EQ(image, c.out) << c.name;
  }

  // Definition 100: the centre's luminance is 20/255 above its 5-sample average.
  std::vector<std::uint8_t> cross = grey_cross(100, 75);
  pe::apply_adjustments_cpu(cross, 3, 3, with(&PhotoEditAdjustments::definition, 100));
  EXPECT_EQ(std::vector<std::uint8_t>(cross.begin() + 16, cross.begin() + 20), pixel(127, 127, 127));
}

TEST(Adjustments, ZeroAdjustmentsAreTheIdentityOnEveryColour) {
  // Every RGB triple through the full formula: the bytes come back unchanged,
  // which is what lets a neutral render skip the pass.
  const pe::RenderConstants k = pe::make_render_constants(pe::make_coefficients(PhotoEditAdjustments{}));
  std::size_t changed = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const auto out = pe::adjust_pixel({r / 255.0f, g / 255.0f, b / 255.0f}, 0.0f, 0.0f, k);
        changed +=
            pe::quantize_channel(out.r) != r || pe::quantize_channel(out.g) != g || pe::quantize_channel(out.b) != b;
      }
    }
  }
  EXPECT_EQ(changed, 0u);
}

TEST(Adjustments, ImagePassEqualsThePixelFormula) {
  // The row loop against adjust_pixel one pixel at a time (no definition,
  // so no neighbours are involved), on every byte value in each channel:
  // red runs through them in the first 256 pixels, green in the next.
  std::vector<std::uint8_t> image;
  std::mt19937 random(3);
  for (int i = 0; i < 64 * 64; ++i) {
    const auto red = static_cast<std::uint8_t>(i < 256 ? i : random());
    const auto green = static_cast<std::uint8_t>(i >= 256 && i < 512 ? i : random());
    image.insert(image.end(), {red, green, static_cast<std::uint8_t>(i % 256), 255});
  }
  const PhotoEditAdjustments a{30, -0.7, 45, -20, 15, -25, 12, 40, -30, -15, 22, 0};
  const pe::RenderConstants k = pe::make_render_constants(pe::make_coefficients(a));
  std::vector<std::uint8_t> expected = image;
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    const auto out =
        pe::adjust_pixel({expected[i] / 255.0f, expected[i + 1] / 255.0f, expected[i + 2] / 255.0f}, 0, 0, k);
    expected[i] = pe::quantize_channel(out.r);
    expected[i + 1] = pe::quantize_channel(out.g);
    expected[i + 2] = pe::quantize_channel(out.b);
  }
  pe::apply_adjustments_cpu(image, 64, 64, a, 1);
  EXPECT_TRUE(image == expected);
}

TEST(Adjustments, ChannelsThatTurnNaNLeaveAlphaAsItWas) {
  // A contrast beyond a float's range sends red and green to infinities of
  // opposite signs, so the luminance and every channel after it turn NaN;
  // such a channel is 0, and alpha (every value, below and above 128) is
  // untouched, in every lane width and in the padded last columns.
  constexpr std::uint32_t width = 61, height = 5;
  std::vector<std::uint8_t> source;
  for (std::uint32_t i = 0; i < width * height; ++i)
    source.insert(source.end(), {200, 20, static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i)});
  const PhotoEditAdjustments a = with(&PhotoEditAdjustments::contrast, 1e300);
  for (const pe::RowLanes lanes : {pe::RowLanes::widest, pe::RowLanes::eight}) {
    SCOPED_TRACE(lanes == pe::RowLanes::eight ? "eight lanes" : "widest");
    std::vector<std::uint8_t> image = source;
    pe::apply_adjustments_cpu(image, width, height, a, 1, lanes);
    for (std::size_t i = 0; i < image.size(); i += 4) {
      ASSERT_EQ((std::vector<std::uint8_t>{image[i], image[i + 1], image[i + 2], image[i + 3]}),
                pixel(0, 0, 0, source[i + 3]))
          << "pixel " << i / 4;
    }
  }
}

TEST(Adjustments, CoefficientsAndRadius) {
  PhotoEditAdjustments a{10, 1.5, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  const auto c = pe::make_coefficients(a);
  EXPECT_EQ(c.brilliance, static_cast<float>(0.1));
  EXPECT_EQ(c.brightness, static_cast<float>(0.2));
  EXPECT_EQ(c.contrast, static_cast<float>(1.5));
  EXPECT_EQ(c.black_point, static_cast<float>(60.0 / 100.0 * 0.18));
  EXPECT_EQ(c.saturation, static_cast<float>(1.7));

  struct Radius {
    std::uint32_t width, height, expected;
  };
  for (const Radius r : {Radius{1, 1, 1},
                         {1024, 512, 1},
                         {3071, 10, 1},
                         {3072, 10, 2},
                         {10, 6000, 3},
                         {16384, 8192, 8},
                         {17408, 1, 8}}) {
    EXPECT_EQ(pe::definition_radius(r.width, r.height), r.expected) << r.width << "x" << r.height;
  }
}

TEST(Adjustments, DefinitionWrapsColumnsAndClampsRows) {
  // 5 x 3 grey 100 except a bright last column: column 0 sees it, column 2 does not.
  std::vector<std::uint8_t> image;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      const std::uint8_t v = x == 4 ? 200 : 100;
      image.insert(image.end(), {v, v, v, 255});
    }
  }
  pe::apply_adjustments_cpu(image, 5, 3, with(&PhotoEditAdjustments::definition, 100));
  auto at = [&](int x, int y) { return image[(y * 5 + x) * 4]; };
  EXPECT_LT(at(0, 1), 100);
  EXPECT_LT(at(3, 1), 100);
  EXPECT_EQ(at(2, 1), 100);

  // Rows 0 and 1 grey 100, row 2 bright: row 0 repeats itself upwards, so
  // it does not see the last row.
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t v = y == 2 ? 200 : 100;
      rows.insert(rows.end(), {v, v, v, 255});
    }
  }
  pe::apply_adjustments_cpu(rows, 4, 3, with(&PhotoEditAdjustments::definition, 100));
  EXPECT_EQ(rows[0], 100);
  EXPECT_LT(rows[(1 * 4 + 1) * 4], 100);
}

TEST(Adjustments, ValidationAndBackends) {
  EXPECT_TRUE(pe::validate_engine_adjustments(with(&PhotoEditAdjustments::exposure, 4)));
  EXPECT_TRUE(pe::validate_engine_adjustments(with(&PhotoEditAdjustments::contrast, 1e6)));
  EXPECT_FALSE(pe::validate_engine_adjustments(with(&PhotoEditAdjustments::exposure, 4.5)));
  EXPECT_FALSE(pe::validate_engine_adjustments(with(&PhotoEditAdjustments::blackPoint, -1)));
  EXPECT_FALSE(pe::validate_engine_adjustments(with(&PhotoEditAdjustments::definition, 101)));
  EXPECT_FALSE(pe::validate_engine_adjustments(with(&PhotoEditAdjustments::tint, std::nan(""))));
  EXPECT_FALSE(
      pe::validate_engine_adjustments(with(&PhotoEditAdjustments::warmth, std::numeric_limits<double>::infinity())));

  const auto brighter = with(&PhotoEditAdjustments::brightness, 100);
  for (std::int32_t backend : {1, 2, 5, -1}) {
    std::vector<std::uint8_t> image = pixel(0, 0, 0);
    EXPECT_FALSE(pe::apply_photo_adjustments(image, 1, 1, brighter, backend)) << backend;
    EXPECT_EQ(image, pixel(0, 0, 0)) << backend;
  }
  for (std::int32_t backend : {0, 3}) {
    std::vector<std::uint8_t> image = pixel(0, 0, 0);
    EXPECT_TRUE(pe::apply_photo_adjustments(image, 1, 1, brighter, backend));
    EXPECT_EQ(image, pixel(128, 128, 128));
  }
}

TEST(Adjustments, ThreadCountDoesNotChangeABit) {
  // A panorama-sized 8192 x 4096 image with texture, every adjustment on.
  const std::uint32_t width = 8192, height = 4096;
  std::vector<std::uint8_t> source(std::size_t{width} * height * 4);
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = source.data() + (std::size_t{y} * width + x) * 4;
      const int noise = static_cast<int>(random() % 41) - 20;
      p[0] = static_cast<std::uint8_t>(std::clamp<int>(x * 255 / width + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp<int>(y * 255 / height + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp<int>(((x ^ y) & 255) + noise, 0, 255));
      p[3] = static_cast<std::uint8_t>(random() % 256);
    }
  }
  const PhotoEditAdjustments a{12, 0.4, -35, 28, 9, 14, 6, -12, 20, 11, -7, 40};
  std::vector<std::uint8_t> single = source;
  pe::apply_adjustments_cpu(single, width, height, a, 1);
  EXPECT_NE(single, source);
  // One buffer refilled for each count: fresh memory of this size costs more to fault in than the pass.
  std::vector<std::uint8_t> multi;
  for (unsigned threads : {3u, std::max(2u, std::thread::hardware_concurrency())}) {
    multi.assign(source.begin(), source.end());
    pe::apply_adjustments_cpu(multi, width, height, a, threads);
    EXPECT_TRUE(multi == single) << threads << " threads";
  }
  // Alpha bytes are never written.
  for (std::size_t i = 3; i < source.size(); i += 4 * 4099) ASSERT_EQ(single[i], source[i]);
}

namespace {

// An equirectangular scene written as a JPEG and read back: sky, sun, a
// horizon, textured ground, deep shadow and saturated colours, with a seam
// where the left and right edges meet.
photo_engine_test::Rgba panorama(std::uint32_t width, std::uint32_t height, const photo_engine_test::TempDir& dir) {
  photo_engine_test::Rgba scene{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::mt19937 random(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = scene.pixels.data() + (std::size_t{y} * width + x) * 4;
      const double u = double(x) / width, v = double(y) / height;
      const int noise = int(random() % 23) - 11;
      int r, g, b;
      if (std::hypot(u - 0.3, (v - 0.2) * 0.5) < 0.02) {
        r = g = b = 255;  // the sun
      } else if (v < 0.5) {
        r = int(90 + 150 * v), g = int(140 + 100 * v), b = 250;
      } else if ((x / 97 + y / 61) % 5 == 0) {
        r = 200, g = 20 + int(u * 60), b = 30;  // saturated red panels
      } else {
        const int shade = v > 0.9 ? 4 : int(60 + 80 * std::sin(u * 40) * std::sin(v * 30));
        r = shade + noise + 20, g = shade + noise + 35, b = shade + noise;
      }
      if (x < 3) r = 255 - r;  // the seam
      p[0] = std::uint8_t(std::clamp(r, 0, 255));
      p[1] = std::uint8_t(std::clamp(g, 0, 255));
      p[2] = std::uint8_t(std::clamp(b, 0, 255));
      p[3] = 255;
    }
  }
  const auto file = dir.file("panorama-" + std::to_string(width) + ".jpg");
  photo_engine_test::write_jpeg(file, scene, {}, 85);
  return photo_engine_test::read_jpeg(file);
}

// The pipeline one pixel at a time, straight from the formulas: the source
// luminance of every pixel first, then each pixel's definition average over
// it, then steps 1 to 9.
std::vector<std::uint8_t> reference(const photo_engine_test::Rgba& image, const PhotoEditAdjustments& a) {
  const std::uint32_t w = image.width, h = image.height, radius = pe::definition_radius(w, h);
  std::vector<float> luma(std::size_t{w} * h);
  for (std::size_t i = 0; i < luma.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + i * 4;
    luma[i] = pe::luminance(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
  }
  const pe::RenderConstants k = pe::make_render_constants(pe::make_coefficients(a));
  std::vector<std::uint8_t> out = image.pixels;
  for (std::uint32_t y = 0; y < h; ++y) {
    const float* up[9] = {};
    const float* down[9] = {};
    for (std::uint32_t j = 1; j <= radius; ++j) {
      up[j] = luma.data() + std::size_t{y >= j ? y - j : 0} * w;
      down[j] = luma.data() + std::size_t{std::min(y + j, h - 1)} * w;
    }
    const float* row = luma.data() + std::size_t{y} * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.data() + (std::size_t{y} * w + x) * 4;
      const float blurred = pe::local_luminance_average(row, up, down, w, x, radius);
      const auto adjusted = pe::adjust_pixel({p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f}, row[x], blurred, k);
      p[0] = pe::quantize_channel(adjusted.r);
      p[1] = pe::quantize_channel(adjusted.g);
      p[2] = pe::quantize_channel(adjusted.b);
    }
  }
  return out;
}

std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                             std::uint32_t width) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      const std::size_t pixel = i / 4;
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) + ") channel " +
             std::to_string(i % 4) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    }
  }
  return "the same bytes";
}

}  // namespace

TEST(Adjustments, EveryAdjustmentAtItsExtremesOnAPanoramaGivesTheFormulasBytes) {
  photo_engine_test::TempDir dir;
  using A = PhotoEditAdjustments;
  struct Case {
    std::string name;
    PhotoEditAdjustments adjustments;
  };
  std::vector<Case> cases;
  for (auto [name, field] : {std::pair{"brilliance", &A::brilliance},
                             {"highlights", &A::highlights},
                             {"shadows", &A::shadows},
                             {"brightness", &A::brightness},
                             {"contrast", &A::contrast},
                             {"saturation", &A::saturation},
                             {"vibrance", &A::vibrance},
                             {"warmth", &A::warmth},
                             {"tint", &A::tint}}) {
    cases.push_back({std::string(name) + " -100", with(field, -100)});
    cases.push_back({std::string(name) + " 100", with(field, 100)});
  }
  cases.push_back({"exposure -4", with(&A::exposure, -4)});
  cases.push_back({"exposure 4", with(&A::exposure, 4)});
  cases.push_back({"black point 100", with(&A::blackPoint, 100)});
  cases.push_back({"definition 100", with(&A::definition, 100)});
  // Non-zero settings whose factors round to exactly 1, and the smallest
  // settings that still change a coefficient.
  cases.push_back({"warmth 1e-9", with(&A::warmth, 1e-9)});
  cases.push_back({"exposure 1e-9", with(&A::exposure, 1e-9)});
  cases.push_back({"brightness 1e-40", with(&A::brightness, 1e-40)});
  cases.push_back({"contrast 1e-6", with(&A::contrast, 1e-6)});
  // The black point's division on either side of the range its fused form
  // covers: values near 10^19, values beyond 2^100, and a black point too
  // small to keep x - P away from subnormals.
  cases.push_back({"black point under contrast 1e20", A{0, 0, 0, 0, 0, 1e20, 40, 0, 0, 0, 0, 0}});
  cases.push_back({"black point under contrast 1e35", A{0, 0, 0, 0, 0, 1e35, 40, 0, 0, 0, 0, 0}});
  cases.push_back({"black point 1e-25", A{0, 0, 0, 0, 0, 0, 1e-25, 0, 0, 0, 0, 0}});

  const photo_engine_test::Rgba small = panorama(1800, 900, dir);
  std::vector<std::uint8_t> got;  // refilled for each case rather than faulted in anew
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> want = reference(small, c.adjustments);
    got.assign(small.pixels.begin(), small.pixels.end());
    pe::apply_adjustments_cpu(got, small.width, small.height, c.adjustments);
    EXPECT_TRUE(got == want) << first_difference(got, want, small.width);
  }

  // Everything at once at both ends, on a wider panorama (definition radius
  // 2) whose width is no multiple of the lanes, on one thread and on
  // several, in the machine's widest registers and in eight lanes.
  const photo_engine_test::Rgba wide = panorama(4403, 2200, dir);
  const A highest{100, 4, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  const A lowest{-100, -4, -100, -100, -100, -100, 0, -100, -100, -100, -100, 0};
  for (const A& a : {highest, lowest, A{12, 0.4, -35, 28, 9, 14, 6, -12, 20, 11, -7, 40}}) {
    const std::vector<std::uint8_t> want = reference(wide, a);
    for (auto [threads, lanes] : {std::pair{1u, pe::RowLanes::widest},
                                  {3u, pe::RowLanes::widest},
                                  {0u, pe::RowLanes::widest},
                                  {1u, pe::RowLanes::eight},
                                  {0u, pe::RowLanes::eight}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + (lanes == pe::RowLanes::eight ? "eight lanes" : "widest") +
                   ", exposure " + std::to_string(a.exposure));
      got.assign(wide.pixels.begin(), wide.pixels.end());
      pe::apply_adjustments_cpu(got, wide.width, wide.height, a, threads, lanes);
      EXPECT_TRUE(got == want) << first_difference(got, want, wide.width);
    }
  }
}

TEST(Adjustments, TheWidestDefinitionOnBlocksOfFewRowsGivesTheFormulasBytes) {
  // Radius 8 on blocks of 16 rows: each block's luminance ring outgrows the
  // block, its halo reaches two blocks away, and the rows measured beside
  // the ones adjusted run into the block's end.
  photo_engine_test::Rgba strip{16384, 48, std::vector<std::uint8_t>(std::size_t{16384} * 48 * 4)};
  std::mt19937 random(5);
  for (std::uint8_t& byte : strip.pixels) byte = static_cast<std::uint8_t>(random());
  const PhotoEditAdjustments a{12, 0.4, -35, 28, 9, 14, 6, -12, 20, 11, -7, 100};
  const std::vector<std::uint8_t> want = reference(strip, a);
  for (auto [threads, lanes] :
       {std::pair{1u, pe::RowLanes::widest}, {3u, pe::RowLanes::widest}, {3u, pe::RowLanes::eight}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::uint8_t> got = strip.pixels;
    pe::apply_adjustments_cpu(got, strip.width, strip.height, a, threads, lanes);
    EXPECT_TRUE(got == want) << first_difference(got, want, strip.width);
  }
}

}  // namespace adjustments_cases
