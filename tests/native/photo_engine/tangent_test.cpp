// Tangent views of a synthetic equirectangular grid: the centre, the seam,
// the poles and the sampler's wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixtures.h"
#include "photo_engine/bilinear_sampler.h"
#include "photo_engine/engine.h"
#include "photo_engine/tangent_view.h"

namespace tangent_cases {

using namespace photo_engine_test;
namespace pe = lumivora::photo_engine;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kWidth = 3600, kHeight = 1800;  // 10 pixels per degree

// Each 10-degree cell has its own colour: red counts longitude cells, green
// latitude cells. Cells are centred on multiples of 10 degrees, so the
// horizon and the meridians run through their middles.
std::array<std::uint8_t, 3> cell_colour(int longitude_cell, int latitude_cell) {
  return {static_cast<std::uint8_t>(10 + longitude_cell * 6), static_cast<std::uint8_t>(10 + latitude_cell * 12), 77};
}

pe::EngineImage grid() {
  pe::EngineImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels.resize(image.byte_count());
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const auto c = cell_colour(static_cast<int>((x + 50) / 100 % 36), static_cast<int>((y + 50) / 100));
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * kWidth + x) * 4;
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = 255;
    }
  }
  return image;
}

// The cell seen at a longitude and latitude in degrees, or nothing when the
// direction lies within a pixel of a cell border.
std::optional<std::array<std::uint8_t, 3>> cell_at(double longitude, double latitude) {
  longitude = std::fmod(longitude + 540.0, 360.0) - 180.0;  // -180..180
  const double column = (longitude + 180.0) * 10.0 + 50.0, row = (90.0 - latitude) * 10.0 + 50.0;
  const double near_x = std::fmod(column, 100.0), near_y = std::fmod(row, 100.0);
  if (near_x < 1.0 || near_x > 99.0 || near_y < 1.0 || near_y > 99.0) return std::nullopt;
  return cell_colour(static_cast<int>(column / 100.0) % 36, std::min(18, static_cast<int>(row / 100.0)));
}

const std::uint8_t* at(const std::vector<std::uint8_t>& view, std::uint32_t n, std::uint32_t x, std::uint32_t y) {
  return view.data() + (std::size_t{y} * n + x) * 4;
}

}  // namespace

TEST(TangentView, HorizonLandsWhereTheGeometrySays) {
  const pe::EngineImage source = grid();
  const std::uint32_t n = 33;
  for (double yaw : {0.0, 37.0, 90.0, -123.0, 175.0}) {
    SCOPED_TRACE("yaw " + std::to_string(yaw));
    const auto view = pe::render_tangent_cpu(source, {yaw, 0.0, 90.0, n});
    // Along the middle row of a level view, longitude = yaw + atan(offset), latitude 0.
    for (std::uint32_t x = 0; x < n; ++x) {
      const double offset = (x + 0.5) / n * 2.0 - 1.0;  // tan of the angle, h = 1
      const auto expected = cell_at(yaw + std::atan(offset) * 180.0 / kPi, 0.0);
      if (!expected) continue;
      const std::uint8_t* p = at(view, n, x, n / 2);
      EXPECT_EQ(p[0], (*expected)[0]) << "column " << x;
      EXPECT_EQ(p[1], (*expected)[1]) << "column " << x;
    }
    // Down the middle column: latitude = atan(offset), longitude = yaw.
    for (std::uint32_t y = 0; y < n; ++y) {
      const double offset = 1.0 - (y + 0.5) / n * 2.0;
      const auto expected = cell_at(yaw, std::atan(offset) * 180.0 / kPi);
      if (!expected) continue;
      const std::uint8_t* p = at(view, n, n / 2, y);
      EXPECT_EQ(p[1], (*expected)[1]) << "row " << y;
    }
  }
}

TEST(TangentView, FourPixelDirectionsAroundTheCentre) {
  const double longitude = std::atan(0.5), latitude = std::asin(0.5 / std::sqrt(1.5));
  const pe::TangentView view{0.0, 0.0, 90.0, 2};
  const std::pair<double, double> expected[2][2] = {{{-longitude, latitude}, {longitude, latitude}},
                                                    {{-longitude, -latitude}, {longitude, -latitude}}};
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) {
      const auto d = pe::tangent_pixel_direction(view, x, y);
      EXPECT_NEAR(d.longitude, expected[y][x].first, 1e-12);
      EXPECT_NEAR(d.latitude, expected[y][x].second, 1e-12);
    }
  }
  // One pixel sees exactly the view's centre direction.
  const auto centre = pe::tangent_pixel_direction({-73.0, 21.0, 40.0, 1}, 0, 0);
  EXPECT_NEAR(centre.longitude, -73.0 * kPi / 180.0, 1e-12);
  EXPECT_NEAR(centre.latitude, 21.0 * kPi / 180.0, 1e-12);
}

TEST(TangentView, SeamJoinsBothEdges) {
  // The first and last columns are blue, everything else grey.
  pe::EngineImage source;
  source.width = 360;
  source.height = 180;
  source.pixels.assign(source.byte_count(), 128);
  for (std::uint32_t y = 0; y < 180; ++y) {
    for (std::uint32_t x : {0u, 359u}) {
      std::uint8_t* p = source.pixels.data() + (y * 360 + x) * 4;
      p[0] = 0;
      p[1] = 0;
      p[2] = 255;
    }
  }
  const auto east = pe::render_tangent_cpu(source, {180.0, 0.0, 8.0, 9});
  const auto west = pe::render_tangent_cpu(source, {-180.0, 0.0, 8.0, 9});
  EXPECT_EQ(east, west);
  const std::uint8_t* centre = at(east, 9, 4, 4);
  EXPECT_EQ(centre[2], 255);  // looking straight at the seam
  EXPECT_EQ(centre[0], 0);

  // The sampler at x = -0.5 mixes the last and first column half and half.
  pe::EngineImage row;
  row.width = 4;
  row.height = 1;
  row.pixels = {10, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 30, 0, 0, 255};
  EXPECT_EQ(pe::sample_rgba_bilinear(row, -0.5, 0, true)[0], 20);
  EXPECT_EQ(pe::sample_rgba_bilinear(row, -0.5, 0, false)[0], 10);
  EXPECT_EQ(pe::sample_rgba_bilinear(row, 3.5, 0, true)[0], 20);
}

TEST(TangentView, PolesClampToTheFirstAndLastRows) {
  // Bands by latitude: above 45 degrees red, 30..45 blue, below grey; the
  // first row green and the last row yellow.
  pe::EngineImage source;
  source.width = 720;
  source.height = 360;
  source.pixels.resize(source.byte_count());
  for (std::uint32_t y = 0; y < 360; ++y) {
    const double latitude = 90.0 - (y + 0.5) / 2.0;
    std::array<std::uint8_t, 4> c = latitude > 45.0   ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                    : latitude > 30.0 ? std::array<std::uint8_t, 4>{0, 0, 255, 255}
                                                      : std::array<std::uint8_t, 4>{90, 90, 90, 255};
    if (y == 0) c = {0, 255, 0, 255};
    if (y == 359) c = {255, 255, 0, 255};
    for (std::uint32_t x = 0; x < 720; ++x) std::copy(c.begin(), c.end(), source.pixels.begin() + (y * 720 + x) * 4);
  }
  const std::uint32_t n = 65;
  const auto up = pe::render_tangent_cpu(source, {0.0, 90.0, 90.0, n});
  // Straight up: the centre pixel clamps to the first row; corners (about 35 degrees) are blue.
  EXPECT_EQ(at(up, n, n / 2, n / 2)[1], 255);
  for (auto [x, y] : {std::pair{0u, 0u}, {n - 1, 0u}, {0u, n - 1}, {n - 1, n - 1}}) {
    const std::uint8_t* p = at(up, n, x, y);
    EXPECT_EQ(p[2], 255) << x << "," << y;
    EXPECT_EQ(p[0], 0) << x << "," << y;
  }
  // Every pixel is at 35 degrees or above: nothing grey or yellow.
  for (std::size_t i = 0; i < up.size(); i += 4) ASSERT_FALSE(up[i] == 90 || (up[i] == 255 && up[i + 1] == 255));
  const auto down = pe::render_tangent_cpu(source, {45.0, -90.0, 30.0, 5});
  EXPECT_EQ(at(down, 5, 2, 2)[0], 255);
  EXPECT_EQ(at(down, 5, 2, 2)[1], 255);
}

TEST(TangentView, EntryPointAndBinding) {
  TempDir dir;
  const auto path = dir.file("pano.png");
  Rgba pano = solid(360, 180, 40, 80, 120, 200);
  write_png(path, pano);
  const auto view = pe::photo_engine_render_tangent(path, 10.0, 20.0, 60.0, 16);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->pixels.size(), 16u * 16u * 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(view->pixels.begin(), view->pixels.begin() + 4),
            (std::vector<std::uint8_t>{40, 80, 120, 200}));  // alpha is sampled too

  struct Refused {
    double yaw, pitch, fov;
    std::uint32_t edge;
  };
  for (const Refused r : {Refused{0, 0, 7.5, 16},
                          {0, 90.5, 60, 16},
                          {0, 0, 60, 2049},
                          {std::nan(""), 0, 60, 16},
                          {0, std::nan(""), 60, 16},
                          {0, 0, 60, 0}}) {
    const auto refused = pe::photo_engine_render_tangent(path, r.yaw, r.pitch, r.fov, r.edge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The tangent renderer received invalid arguments");
  }
  for (const Refused r : {Refused{1e9, -90, 8, 1}, {0, 90, 90, 2048}}) {
    EXPECT_TRUE(pe::photo_engine_render_tangent(path, r.yaw, r.pitch, r.fov, r.edge));
  }
  EXPECT_EQ(pe::photo_engine_render_tangent(path, 0, 0, 60, 1u << 31).error(),
            "The tangent dimensions overflow memory limits");
  EXPECT_EQ(pe::photo_engine_render_tangent(std::string("p\0.png", 6), 0, 0, 60, 4).error(),
            "The tangent source path contains an invalid null character");

  char error[128] = {};
  std::uint8_t out[4 * 4 * 4 - 1];
  EXPECT_EQ(native_photo_render_tangent(path.c_str(), 0, 0, 60, 4, out, sizeof out, error, sizeof error), 0);
  EXPECT_STREQ(error, "The tangent renderer received invalid arguments");
  const auto missing = pe::photo_engine_render_tangent(dir.file("gone.heif"), 0, 0, 60, 4);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("The photo engine could not decode the tangent source: ")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with("then try again.")) << missing.error();
}

}  // namespace tangent_cases
