// Edited images composed from a real source: the tone applied once, after
// the removals and before the markups, the engine's own picture wherever
// nothing is drawn, and nothing left behind by a refused render.
#include "edit_fixture.h"

#include <fstream>

#include <lcms2.h>

#include "photo_edit/composition.h"

namespace edit_test::composition_cases {
namespace {

using photo_edit::ToneRecipe;
using photo_engine_test::Rgba;

// The largest difference in red, green or blue, with alpha ignored: 200, 30, 30 against 198, 33,
// 30 gives 3. A limit on it therefore holds for each colour by itself.
int channel_gap(const std::uint8_t* a, const std::uint8_t* b) {
  int gap = 0;
  for (int c = 0; c < 3; ++c) gap = std::max(gap, std::abs(int(a[c]) - int(b[c])));
  return gap;
}

// Longitude -180 to 180 runs from left to right and latitude 90 to -90 from top to bottom. In a
// 1024 x 512 image, 90, 0 is pixel 768, 256. Longitude 180 would give x = 1024, one past the row,
// hence the clamping.
const std::uint8_t* at_degrees(const Rgba& image, double lon, double lat) {
  const auto x = std::uint32_t((lon + 180) / 360 * image.width);
  const auto y = std::uint32_t((90 - lat) / 180 * image.height);
  return image.at(std::min(x, image.width - 1), std::min(y, image.height - 1));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted before tests compare them with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Renders under test go to the out folder and everything else to its parent or the photo folder,
// so a listing of out shows at once whether a render left a temporary file behind.
class CompositionTest : public EditTest {
 protected:
  CompositionTest() : photo(add_panorama("hall.jpg")), source((folder() / "hall.jpg").string()) {
    tone.exposure = 0.8;
    tone.contrast = 30;
    fs::create_directories(out);
  }

  // The engine alone, with the same recipe: what an edit without drawings is.
  Rgba engine_render(const std::string& from) {
    // The counter gives each call its own file, and the path lies outside out so that it doesn't
    // disturb the listings.
    const auto path = dir.file("engine-" + std::to_string(++renders) + ".png").string();
    auto size =
        photo_engine::photo_engine_render(from, from, path, "png", 0, std::nullopt, photo_edit::engine_values(tone));
    EXPECT_TRUE(size) << size.error();
    return photo_engine_test::read_png(path);
  }

  Outcome<photo_edit::RenderedSize> render(const models::PhotoEditDocument& document, const std::string& name,
                                           bool markups = true) {
    return photo_edit::render_edited_image(catalog(), {source, (out / name).string(), "png", 0}, {std::nullopt, tone},
                                           document, owner(), markups);
  }

  // No session is named, so an asset staged for a session does not belong to this owner; the
  // refusal test relies on that. The fingerprint is read from the catalog on every call.
  photo_edit::AssetOwner owner() { return {photo, catalog::get_photo(catalog(), photo)->fingerprint, std::nullopt}; }

  models::PhotoSpatialOperation removal(const std::string& patch, const std::string& mask, double lon) {
    models::PhotoSpatialOperation op;
    op.id = new_id();
    op.kind = "quick-remove";
    op.asset_id = patch;
    op.mask_asset_id = mask;
    // Centred on the equator at the given longitude; 64 x 64 is the pixel size of the patches and
    // masks the tests stage.
    op.placement = {lon, 0, 20, 0, {64, 64}};
    return op;
  }

  std::string photo, source;
  fs::path out = dir.file("rendered");
  models::PhotoEditAdjustments tone;
  int renders = 0;
};

TEST_F(CompositionTest, ComposedEditIsTheEngineRenderWhereNothingIsDrawn) {
  models::PhotoEditDocument document;
  document.tone.adjustments = tone;
  document.markups.items = {
      image_layer(stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 200, 30, 30)), 90, 0, 20)};
  const Rgba engine = engine_render(source);

  // Markups left out and no removals: the engine's own picture.
  ASSERT_TRUE(render(document, "plain.png", false));
  const Rgba plain = photo_engine_test::read_png(out / "plain.png");
  ASSERT_EQ(plain.pixels.size(), engine.pixels.size());
  // Exact equality, with no tolerance: with nothing to draw, the composed path must not change a
  // single byte of the engine's pixels.
  EXPECT_TRUE(plain.pixels == engine.pixels);

  // A removal on one side, the markup on the other.
  const auto patch = stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 40, 200, 60));
  const auto mask = stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 255, 255, 255));
  // The removal lies at -90 and the markup at 90, far enough apart for each to be checked without
  // touching the other.
  document.spatial_operations = {removal(patch, mask, -90)};
  auto size = render(document, "composed.png");
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(size->width, 1024u);
  EXPECT_EQ(size->height, 512u);
  const Rgba composed = photo_engine_test::read_png(out / "composed.png");
  ASSERT_EQ(composed.pixels.size(), engine.pixels.size());
  std::size_t differing = 0;
  for (std::uint32_t y = 0; y < composed.height; ++y)
    for (std::uint32_t x = 0; x < composed.width; ++x) {
      // The angles of the pixel's centre, hence the half: column 0 of 1024 lies at about -179.82
      // degrees.
      const double lon = (x + 0.5) * 360 / composed.width - 180, lat = 90 - (y + 0.5) * 180 / composed.height;
      // Leaves out a box reaching 15 degrees each way from the two centres, so the drawings and
      // their edges are not counted. Elsewhere a gap of 1 is allowed for rounding.
      const bool drawn = std::abs(lat) < 15 && (std::abs(lon - 90) < 15 || std::abs(lon + 90) < 15);
      if (!drawn && channel_gap(composed.at(x, y), engine.at(x, y)) > 1) ++differing;
    }
  EXPECT_EQ(differing, 0u) << "pixels changed away from the removal and the markup";

  // The removed area is toned like the rest; the markup keeps its own colour.
  const auto patch_file = dir.file("green.png");
  photo_engine_test::write_png(patch_file, photo_engine_test::solid(64, 32, 40, 200, 60));
  // The patch colour goes through the engine by itself to learn what one toning makes of it. A
  // patch left untoned, or toned twice, would miss this colour.
  const Rgba toned_green = engine_render(patch_file.string());
  EXPECT_LE(channel_gap(at_degrees(composed, -90, 0), toned_green.at(32, 16)), 2);
  const std::uint8_t red[] = {200, 30, 30};
  // Compared with the colour as staged, not a toned one, since markups are drawn after the tone.
  EXPECT_LE(channel_gap(at_degrees(composed, 90, 0), red), 1);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"composed.png", "plain.png"})) << "no temporaries stay";
}

// lcms's own sRGB under another name: sRGB in effect, not the engine's bytes.
std::vector<std::uint8_t> another_makers_srgb() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsMLU* name = cmsMLUalloc(nullptr, 1);
  // Only the description changes, which is enough to make the profile's bytes differ while its
  // colours stay sRGB.
  cmsMLUsetASCII(name, "en", "US", "Camera sRGB");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
  // cmsWriteTag stores its own copy of the text, so this one can be freed right away.
  cmsMLUfree(name);
  cmsUInt32Number size = 0;
  // Called without a buffer, it only reports the size needed; the second call then fills a buffer
  // of that size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

TEST_F(CompositionTest, OneDecodedImageGivesTheBytesOfTheStepsThroughFiles) {
  models::PhotoEditDocument document;
  document.tone.adjustments = tone;
  const auto patch = stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 40, 200, 60));
  const auto mask = stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 255, 255, 255));
  const auto layer = stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 200, 30, 30));
  // The same scene without a profile, in a wide-gamut profile and in another maker's sRGB.
  const std::pair<std::string, std::vector<std::uint8_t>> profiles[] = {
      {"hall.jpg", {}}, {"wide.jpg", photo_engine_test::wide_gamut_profile()}, {"camera.jpg", another_makers_srgb()}};
  // An empty profile stands for hall.jpg, which the fixture has already written. The other two are
  // only files in the folder; the assets still belong to hall.jpg's catalog entry, which owner()
  // names.
  for (const auto& [name, icc] : profiles)
    if (!icc.empty())
      photo_engine_test::write_jpeg(folder() / name, panorama(1024, 512), photo_engine_test::icc_segments(icc));
  // An edge of 0 keeps the source size, while 700 and 300 are below its width of 1024 and bring
  // the scaling step in. Together the cases cover both formats, with either drawing alone and with
  // both.
  struct Case {
    std::string format;
    std::uint32_t max_edge;
    bool removal, markup;
  };
  for (const auto& [name, icc] : profiles)
    for (const Case& c : {Case{"jpeg", 0, true, true}, Case{"png", 0, true, true}, Case{"jpeg", 700, true, false},
                          Case{"png", 300, false, true}}) {
      SCOPED_TRACE(name + " as " + c.format + " at " + std::to_string(c.max_edge) + (c.removal ? ", removal" : "") +
                   (c.markup ? ", markup" : ""));
      // One document serves all twelve combinations, so the drawings of the previous case have to
      // be cleared first.
      document.spatial_operations.clear();
      document.markups.items.clear();
      if (c.removal) document.spatial_operations = {removal(patch, mask, -90)};
      if (c.markup) document.markups.items = {image_layer(layer, 90, 0, 20)};
      const auto from = (folder() / name).string();
      const auto memory = out / ("memory." + c.format), files = out / ("files." + c.format);
      const ToneRecipe recipe{std::nullopt, tone};
      auto one = photo_edit::render_edited_image(catalog(), {from, memory.string(), c.format, c.max_edge}, recipe,
                                                 document, owner(), true);
      auto other = photo_edit::render_edited_image_in_files(catalog(), {from, files.string(), c.format, c.max_edge},
                                                            recipe, document, owner(), true);
      // If the first render succeeded, the message shows the second one's error, so an error is
      // never read from a success.
      ASSERT_TRUE(one && other) << (one ? other.error() : one.error());
      EXPECT_EQ(one->width, other->width);
      EXPECT_EQ(one->height, other->height);
      // Whole files are compared, so encoding and metadata have to agree as well as the pixels.
      EXPECT_TRUE(read_all(memory) == read_all(files)) << "the files differ";
    }
}

TEST_F(CompositionTest, AnAssetThatCannotBeDrawnRefusesTheRenderAndKeepsTheDestination) {
  const std::string other_session = new_id();
  // This id is never staged, so the lookup finds nothing; the foreign asset does exist but was
  // staged for another session.
  const std::string missing = new_id();
  const std::string foreign = stage_asset(photo, other_session, photo_engine_test::solid(8, 8, 1, 2, 3));
  const auto mask = stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 255, 255, 255));
  struct Case {
    const char* name;
    std::string asset;
    bool as_removal;
  };
  for (const Case& c :
       {Case{"unknown removal patch", missing, true}, Case{"another session's markup", foreign, false}}) {
    SCOPED_TRACE(c.name);
    // Written again for each case, so the file is in place before the render that must be refused.
    std::ofstream(out / "kept.png") << "the user's file";
    models::PhotoEditDocument document;
    if (c.as_removal) document.spatial_operations = {removal(c.asset, mask, 0)};
    else document.markups.items = {image_layer(c.asset, 0, 0, 20)};
    auto refused = render(document, "kept.png");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Edit asset " + c.asset + " cannot be rendered: "))
        << refused.error();
    std::ifstream kept(out / "kept.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's file");
    // The refusal must also clean up after itself: no half-made picture may lie beside the kept
    // file.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"kept.png"});
  }
}

TEST_F(CompositionTest, MarkupProxyDrawsOverAnEditorBaseOfAtMost2048) {
  const auto layer =
      image_layer(stage_asset(photo, std::nullopt, photo_engine_test::solid(64, 64, 200, 30, 30)), 0, 0, 30);
  auto assets = photo_edit::resolve_document_assets(catalog(), {1, {}, {1, {layer}}, {}}, owner(), true);
  ASSERT_TRUE(assets) << assets.error();
  // The order matters: the accepted 2048 x 1024 base writes proxy.jpg, and the refused 4096 x 2048
  // one then has to leave that file alone.
  for (auto [width, accepted] : {std::pair{2048u, true}, std::pair{4096u, false}}) {
    SCOPED_TRACE(width);
    const auto base = dir.file("base.png");
    photo_engine_test::write_png(base, photo_engine_test::solid(width, width / 2, 10, 80, 160));
    const auto proxy = (out / "proxy.jpg").string();
    auto drawn = photo_edit::render_markup_proxy(base.string(), source, proxy, {layer}, *assets);
    if (!accepted) {
      EXPECT_EQ(drawn.error(), "The editor base has invalid proxy dimensions");
      EXPECT_EQ(names_in(out), std::vector<std::string>{"proxy.jpg"}) << "the earlier proxy stays, alone";
      continue;
    }
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(drawn->width, 2048u);
    const Rgba jpeg = photo_engine_test::read_jpeg(proxy);
    // The limit of 12 allows for JPEG loss. The middle must show the layer, and 90 degrees away
    // the base colour must be untouched.
    EXPECT_LE(channel_gap(at_degrees(jpeg, 0, 0), std::array<std::uint8_t, 3>{200, 30, 30}.data()), 12);
    EXPECT_LE(channel_gap(at_degrees(jpeg, 90, 0), std::array<std::uint8_t, 3>{10, 80, 160}.data()), 12);
  }
}

TEST(EditOutputLimits, SizesFitInsideTheirBoundsKeepingTheirShape) {
  // Each row is width, height and the two expected results. 30000 x 15000 shrinks by 16384/30000
  // to 16384 x 8192. For 1 x 40000 the width would fall to 0.41 and is held at 1. A zero side
  // comes back as it is, and a size that already fits is not enlarged.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {30000, 15000, 16384, 8192}, {100, 0, 100, 0}, {1, 40000, 1, 16384}, {8000, 4000, 8000, 4000}};
  for (auto [w, h, fw, fh] : cases) {
    const auto fitted = photo_edit::fit_within_bounds(w, h, 16384, 16384);
    EXPECT_EQ(fitted.width, fw) << w << " x " << h;
    EXPECT_EQ(fitted.height, fh) << w << " x " << h;
  }
  EXPECT_EQ(photo_edit::utf8_prefix_16("0123456789"), "0123456789");
  // Twenty characters are cut to the first sixteen; the shorter text above is returned whole,
  // without padding.
  EXPECT_EQ(photo_edit::utf8_prefix_16("0123456789abcdef0123"), "0123456789abcdef");
}

}  // namespace
}  // namespace edit_test::composition_cases
