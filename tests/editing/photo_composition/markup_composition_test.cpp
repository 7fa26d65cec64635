// Markup layers drawn onto equirectangular pixels: placement, stacking,
// visibility, the tilted-plane path and the refusals.
#include "photo_composition/markup_composition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "composition_fixture.h"
#include "text_raster.h"

namespace lumivora::photo_composition::markup_composition_cases {
namespace {

using namespace composition_test;

// An upright, untilted and fully opaque image layer. The vertical angle atv counts downwards, so
// -10 places it at latitude +10.
models::PhotoMarkupItem layer(std::string id, std::string asset, double ath, double atv, double width, double aspect,
                              std::int32_t z = 0) {
  models::PhotoMarkupItem item;
  item.base.id = std::move(id);
  item.base.asset_id = std::move(asset);
  item.base.placement = {ath, atv, width, aspect, 0, 0, 0};
  item.base.opacity = 1;
  item.base.z_index = z;
  // These 10 by 10 pixels differ from the saved pictures on purpose of neither test nor extent:
  // the areas checked below follow from the angular width and the aspect.
  item.content = models::PhotoMarkupImage{10, 10};
  return item;
}

struct Pictures {
  photo_engine_test::TempDir dir;
  EditAssetPaths paths;
  Pictures() {
    paths["red"] = save_png(dir, "red.png", solid(40, 20, 230, 20, 20));
    paths["blue"] = save_png(dir, "blue.png", solid(40, 20, 20, 20, 230));
    RgbaImage halves = solid(40, 40, 230, 20, 20);  // red top half, blue bottom half
    // Half of the bytes is the start of row 20 of 40, as the rows are stored from the top. Green
    // is 20 in both colours and needs no change.
    for (std::size_t i = halves.pixels.size() / 2; i < halves.pixels.size(); i += 4) {
      halves.pixels[i] = 20;
      halves.pixels[i + 2] = 230;
    }
    paths["halves"] = save_png(dir, "halves.png", halves);
  }
};

// Drawing happens in the caller's panorama itself, so whatever was drawn before a refusal remains
// in it.
Outcome<void> compose(RgbaImage& panorama, const std::vector<models::PhotoMarkupItem>& items,
                      const EditAssetPaths& paths) {
  return compose_markups(RgbaPixels::of(panorama), items, paths);
}

TEST(MarkupComposition, PlaneLayerCoversItsAngularExtentAroundItsCentre) {
  Pictures pictures;
  RgbaImage panorama = solid(720, 360, 0, 0, 0);
  // 20 degrees wide, aspect 2: about 10 degrees tall, centred at longitude 30, latitude 10.
  ASSERT_TRUE(compose(panorama, {layer("a", "red", 30, -10, 20, 2)}, pictures.paths));
  // The sides lie near longitudes 20 and 40. The half height is atan(tan 10 / 2), about 5 degrees,
  // so latitude 14 is covered and 17 is not.
  EXPECT_TRUE(is_colour(at(panorama, 30, 10), 230, 20, 20));
  EXPECT_TRUE(is_colour(at(panorama, 38, 10), 230, 20, 20));
  EXPECT_TRUE(is_colour(at(panorama, 22, 10), 230, 20, 20));
  EXPECT_TRUE(is_colour(at(panorama, 42, 10), 0, 0, 0));
  EXPECT_TRUE(is_colour(at(panorama, 30, 14), 230, 20, 20));
  EXPECT_TRUE(is_colour(at(panorama, 30, 17), 0, 0, 0));
  // The point exactly opposite the layer's centre, where a plane projection that ignored the sign
  // of the depth would draw a second copy.
  EXPECT_TRUE(is_colour(at(panorama, -150, -10), 0, 0, 0));

  RgbaImage faded = solid(720, 360, 0, 0, 0);
  auto half = layer("a", "red", 30, -10, 20, 2);
  half.base.opacity = 0.5;
  ASSERT_TRUE(compose(faded, {half}, pictures.paths));
  // Half of 230, 20, 20 over black is 115, 10, 10; the slack of 1 allows for rounding.
  EXPECT_TRUE(is_colour(at(faded, 30, 10), 115, 10, 10, 1));
}

// Where a picture pixel of a plane layer (no roll) should land: its point on
// the tangent plane at the layer's centre, as longitude and latitude.
std::pair<double, double> plane_point(double ath, double atv, double width, double aspect, double u, double v) {
  const double r = std::numbers::pi / 180, lon = ath * r, lat = -atv * r;
  // Half the width and height on a plane at distance 1. The aspect divides lengths on the plane,
  // not angles: width 20 and aspect 2 give 0.176 and 0.088, which is 5.04 degrees upwards and not
  // exactly 5.
  const double tw = std::tan(width * r / 2), th = tw / aspect;
  const double f[3] = {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
  const double right[3] = {std::cos(lon), 0, -std::sin(lon)};
  const double up[3] = {-std::sin(lat) * std::sin(lon), std::cos(lat), -std::sin(lat) * std::cos(lon)};
  double d[3];
  // u runs from left to right and v from top to bottom, so the corner u = 0, v = 0 goes one half
  // width left and one half height up from the centre.
  for (int k = 0; k < 3; ++k) d[k] = f[k] + (2 * u - 1) * tw * right[k] + (1 - 2 * v) * th * up[k];
  // The point lies on the plane and not on the unit sphere, so asin needs the division by its
  // length; atan2 takes a ratio and does not.
  const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {std::atan2(d[0], d[2]) / r, std::asin(d[1] / n) / r};
}

TEST(MarkupComposition, TextLandsWhereItsPlacementSaysAcrossTheSeam) {
  // Real glyphs, so a misplaced, mirrored or stretched layer shows as letters
  // in the wrong place rather than a block that happens to overlap.
  photo_engine_test::TempDir dir;
  const RgbaImage text = rasterize_text("Exit 42", {.pixel_size = 48, .padding = 12});
  EditAssetPaths paths{{"text", save_png(dir, "text.png", text)}};
  // Centred at -176 with a width of 24, the layer runs from about -188, which is 172 on the other
  // side of the seam, to -164. The aspect comes from the picture itself, so the letters are not
  // stretched.
  const double ath = -176, atv = -20, width = 24, aspect = double(text.width) / text.height;
  // The green ground differs from both the letters and the text's own backing, so a pixel the
  // layer missed counts for neither.
  RgbaImage panorama = solid(4096, 2048, 0, 90, 0);
  ASSERT_TRUE(compose(panorama, {layer("t", "text", ath, atv, width, aspect)}, paths));

  std::size_t ink = 0, ink_found = 0, ground = 0, ground_found = 0;
  for (std::uint32_t y = 0; y < text.height; ++y) {
    for (std::uint32_t x = 0; x < text.width; ++x) {
      const std::uint8_t* t = text.pixels.data() + (std::size_t{y} * text.width + x) * 4;
      // Half a pixel is added so that the centre of the text pixel is projected and not its
      // corner.
      const auto [lon, lat] = plane_point(ath, atv, width, aspect, (x + 0.5) / text.width, (y + 0.5) / text.height);
      const std::uint8_t* p = at(panorama, lon < -180 ? lon + 360 : lon, lat);
      // Only clear ink and clear backing are judged; the blended rims of the letters fall between
      // 20 and 240 and are skipped. The looser limit of 160 leaves room for resampling.
      if (t[0] > 240) ink += 1, ink_found += p[0] > 160;
      if (t[0] < 20) ground += 1, ground_found += is_colour(p, 16, 32, 24, 40);
    }
  }
  ASSERT_GT(ink, 500u) << "the glyphs were drawn";
  // A tenth may miss, since a pixel next to a letter's rim can be mixed with its neighbour when
  // the layer is resampled.
  EXPECT_GT(ink_found, ink * 9 / 10);
  EXPECT_GT(ground_found, ground * 9 / 10);
  // 178 is 6 degrees left of the centre and inside the half width of 12, while 166 is 18 degrees
  // away and outside it.
  EXPECT_FALSE(is_colour(at(panorama, 178, 20), 0, 90, 0)) << "the layer reaches over the seam";
  EXPECT_TRUE(is_colour(at(panorama, 166, 20), 0, 90, 0)) << "nothing beyond the layer's edge";
  EXPECT_TRUE(is_colour(at(panorama, -176, 35), 0, 90, 0));
}

TEST(MarkupComposition, StackingOrderIsZIndexThenDocumentOrder) {
  Pictures pictures;
  struct Case {
    const char* name;
    std::int32_t red_z, blue_z;
    bool red_first;
    bool red_on_top;
  };
  // The last row sets the two rules against each other: blue comes later in the document but has z
  // -1 against 5, so red must still end up on top. The first two rows need a sort that keeps equal
  // items in order.
  const Case cases[] = {
      {"equal z: the later one is on top", 0, 0, true, false},
      {"equal z, other order", 0, 0, false, true},
      {"a lower z later in the document is drawn first", 5, -1, true, true},
  };
  for (const Case& c : cases) {
    RgbaImage panorama = solid(360, 180, 0, 0, 0);
    auto red = layer("r", "red", 0, 0, 20, 2, c.red_z), blue = layer("b", "blue", 0, 0, 20, 2, c.blue_z);
    std::vector<models::PhotoMarkupItem> items = c.red_first ? std::vector{red, blue} : std::vector{blue, red};
    ASSERT_TRUE(compose(panorama, items, pictures.paths)) << c.name;
    // Both layers cover the same area, so the red channel at the centre tells the upper one: 230
    // for red and 20 for blue.
    EXPECT_EQ(at(panorama, 0, 0)[0] > 128, c.red_on_top) << c.name;
  }
}

TEST(MarkupComposition, HiddenAndTransparentLayersAreNeverExamined) {
  Pictures pictures;
  RgbaImage panorama = solid(360, 180, 0, 0, 0);
  const RgbaImage before = panorama;
  // The missing asset and the opacity of 7 would each be refused if looked at, so success shows
  // that the hidden flag is tested before both.
  auto hidden = layer("h", "no-such-asset", 0, 0, 20, 2);
  hidden.base.hidden = true;
  hidden.base.opacity = 7;
  auto invisible = layer("i", "no-such-asset", 0, 0, 20, 2);
  // Exactly zero is a valid opacity that draws nothing, and it too ends the work before the asset
  // is resolved.
  invisible.base.opacity = 0;
  ASSERT_TRUE(compose(panorama, {hidden, invisible}, pictures.paths));
  EXPECT_EQ(panorama.pixels, before.pixels);
  ASSERT_TRUE(compose(panorama, {}, pictures.paths));
  RgbaImage empty{0, 0, {}};
  // The empty panorama is refused even without items, so its size is checked independently of the
  // layers.
  EXPECT_EQ(compose(empty, {}, pictures.paths).error(), "Cannot compose an empty panorama");
}

TEST(MarkupComposition, LatitudeIsPulledToEightyFiveDegrees) {
  Pictures pictures;
  RgbaImage panorama = solid(720, 360, 0, 0, 0);
  // Asked for latitude 89, the layer of 4 degrees is centred at 85 and covers about 83 to 87. Left
  // at 89 it would also have covered 88.5, which must stay black.
  ASSERT_TRUE(compose(panorama, {layer("a", "red", 0, -89, 4, 1)}, pictures.paths));
  EXPECT_TRUE(is_colour(at(panorama, 0, 85), 230, 20, 20));
  EXPECT_TRUE(is_colour(at(panorama, 0, 88.5), 0, 0, 0));
}

TEST(MarkupComposition, TiltedLayers) {
  Pictures pictures;
  auto tilted = [](double rx, double ry) {
    auto item = layer("t", "halves", 0, 0, 30, 1);
    item.base.placement.rotation_x_degrees = rx;
    item.base.placement.rotation_y_degrees = ry;
    return item;
  };
  // The copies are made while the first panorama is still black, so each variant starts from the
  // same empty ground.
  RgbaImage plane = solid(720, 360, 0, 0, 0), nearly = plane, edge_on = plane, flipped = plane;
  ASSERT_TRUE(compose(plane, {tilted(0, 0)}, pictures.paths));
  // A turn too small to see still counts as a tilt, so this compares the tilted path with the
  // plain one on nearly the same geometry.
  ASSERT_TRUE(compose(nearly, {tilted(0, 0.0001)}, pictures.paths));
  std::size_t differing = 0;
  // Counts channel values, not pixels, out of about a million, and ignores rounding differences of
  // up to 2.
  for (std::size_t i = 0; i < plane.pixels.size(); ++i) differing += std::abs(plane.pixels[i] - nearly.pixels[i]) > 2;
  EXPECT_LT(differing, 20u) << "a tiny Y turn draws the plane layer's picture";

  ASSERT_TRUE(compose(edge_on, {tilted(0, 90)}, pictures.paths));
  EXPECT_EQ(edge_on.pixels, solid(720, 360, 0, 0, 0).pixels) << "seen edge-on, nothing is drawn";

  // Half a turn shows the layer's back, which is still drawn. Latitude 7 is well inside the half
  // height of 15 and away from the line between the colours.
  ASSERT_TRUE(compose(flipped, {tilted(180, 0)}, pictures.paths));
  EXPECT_TRUE(is_colour(at(plane, 0, 7), 230, 20, 20)) << "red is the top half";
  EXPECT_TRUE(is_colour(at(flipped, 0, 7), 20, 20, 230)) << "turned about X by 180: mirrored top to bottom";
  EXPECT_TRUE(is_colour(at(flipped, 0, -7), 230, 20, 20));
}

TEST(MarkupComposition, RefusalsNameTheLayerOrThePlacement) {
  Pictures pictures;
  // Each row spoils one otherwise valid layer, so the message can be traced to the values changed
  // in that row.
  auto with = [](auto change) {
    auto item = layer("L1", "red", 0, 0, 20, 2);
    change(item.base);
    return item;
  };
  using Base = models::PhotoMarkupBase;
  // With a nonzero X or Y turn the checks of the tilted path answer, so the same NaN latitude is
  // worded as a tangent placement without a tilt and as a markup placement with one. Callers that
  // show these texts depend on both wordings.
  const std::pair<models::PhotoMarkupItem, std::string> cases[] = {
      {with([](Base& b) { b.opacity = 1.0000001; }), "Markup L1 opacity must be between zero and one"},
      {with([](Base& b) { b.opacity = -0.5; }), "Markup L1 opacity must be between zero and one"},
      {with([](Base& b) { b.opacity = NAN; }), "Markup L1 opacity must be between zero and one"},
      {with([](Base& b) { b.placement.aspect_ratio = 0; }), "Markup L1 has an invalid aspect ratio"},
      {with([](Base& b) { b.asset_id = ""; }), "An edit asset id cannot be empty"},
      {with([](Base& b) { b.asset_id = "gone"; }), "Edit asset gone could not be resolved"},
      {with([](Base& b) { b.placement.angular_width_degrees = 180; }),
       "Markup angular width must be greater than zero and less than 180 degrees"},
      {with([](Base& b) { b.placement.atv = NAN; }), "Tangent placement must use finite spherical coordinates"},
      {with([](Base& b) { b.placement.roll_degrees = INFINITY; }), "Tangent placement roll must be finite"},
      {with([](Base& b) { b.placement.atv = NAN, b.placement.rotation_x_degrees = 10; }),
       "Markup placement must use finite spherical coordinates"},
      {with([](Base& b) { b.placement.rotation_x_degrees = 180.5; }),
       "Markup X/Y rotation must be between \u2212180\u00b0 and 180\u00b0"},
      {with([](Base& b) { b.placement.rotation_y_degrees = NAN; }),
       "Markup X/Y rotation must be between \u2212180\u00b0 and 180\u00b0"},
      {with([](Base& b) { b.placement.rotation_y_degrees = 5, b.placement.angular_width_degrees = 180; }),
       "Markup placement has invalid dimensions"},
      {with([](Base& b) { b.placement.rotation_y_degrees = 5, b.placement.roll_degrees = NAN; }),
       "Markup placement rotation must be finite"},
  };
  for (const auto& [item, text] : cases) {
    RgbaImage panorama = solid(360, 180, 0, 0, 0);
    // With z -1 this layer is drawn before the bad one, and at longitude 90 it lies clear of it,
    // so its blue centre shows that a refusal does not undo earlier layers.
    auto first = layer("ok", "blue", 90, 0, 20, 2, -1);
    auto result = compose(panorama, {first, item}, pictures.paths);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);
    EXPECT_TRUE(is_colour(at(panorama, 90, 0), 20, 20, 230)) << "layers before the failure stay: " << text;
  }
  RgbaImage panorama = solid(360, 180, 0, 0, 0);
  // Just under the excluded 180 degrees, where the tangent of the half width is already above 1000
  // but still finite, so the layer is accepted.
  EXPECT_TRUE(compose(panorama, {with([](Base& b) { b.placement.angular_width_degrees = 179.9; })}, pictures.paths));
}

}  // namespace
}  // namespace lumivora::photo_composition::markup_composition_cases
