// Object removal and markup assets through the real program's bridge: a
// brushed removal answered with its operation, patch, mask and preview, all
// fetched back from the photo scheme; markup pictures saved and imported.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "fixtures.h"
#include "json/json.h"
#include "bridge.h"

namespace lumivora::testing::quick_remove_bridge {
namespace {

using namespace std::chrono_literals;

// A grey-blue panorama with a red disc around longitude 30, latitude 10.
void write_panorama(const std::string& path) {
  // At 2:1, longitude and latitude share one scale: 2048 / 360 and 1024 / 180 both give about 5.69
  // pixels per degree.
  photo_engine_test::Rgba image = photo_engine_test::solid(2048, 1024, 90, 120, 150);
  const double r = std::numbers::pi / 180;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Half a pixel is added so the angles belong to the pixel's centre: x = 0 gives about
      // -179.91 and y = 0 about 89.91, so row 0 is the top of the sphere.
      const double lon = (x + 0.5) * 360.0 / image.width - 180, lat = 90 - (y + 0.5) * 180.0 / image.height;
      // Cosine of the angle between this pixel and the disc's centre. Measuring on the sphere
      // makes the disc round there, which leaves it slightly wider than high in the flat picture.
      const double c =
          std::sin(lat * r) * std::sin(10 * r) + std::cos(lat * r) * std::cos(10 * r) * std::cos((lon - 30) * r);
      // Rounding can push the cosine just past 1 near the centre, where acos would give NaN, hence
      // the clamp. Pixels 3 degrees or more away keep the background colour.
      if (std::acos(std::clamp(c, -1.0, 1.0)) / r >= 3) continue;
      // Four bytes per pixel, rows without padding. The fourth byte stays as solid() left it.
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
      p[0] = 235, p[1] = 25, p[2] = 25;
    }
  }
  photo_engine_test::write_png(path, image);
}

// An open edit session on the panorama of a freshly scanned folder.
struct OpenSession {
  std::string photo_id, session_id;
  json::Value document;
};

// The picture has to be on disk before the scan, and the scan supplies the photo id that
// photo_edit_begin needs.
OpenSession open_panorama(Bridge& bridge, const TempDir& home) {
  const std::string folder = home.path() + "/pictures";
  std::filesystem::create_directories(folder);
  write_panorama(folder + "/pano.png");
  OpenSession open;
  open.photo_id = scan_first_photo(bridge, folder);
  const json::Value session = bridge.ok("photo_edit_begin", object({{"photoId", open.photo_id}}));
  open.session_id = field(session, "id");
  open.document = *session.find("document");
  return open;
}

// The generation goes in as given, so a test can also send one the program has to refuse.
json::Value brush_request(const json::Value& document, const std::string& generation) {
  json::Value points = json::Value::array();
  // atv has the opposite sign to latitude, so -10 is the disc's latitude of 10. The points sit at
  // longitudes 29, 30 and 31; the outer two are just under 1 degree from the disc's centre, so a
  // radius of 4.5 degrees, more than 3 + 1, covers the whole disc from any of them.
  for (double offset : {-1.0, 0.0, 1.0})
    points.push_back(object({{"ath", 30 + offset}, {"atv", -10.0}, {"radiusDegrees", 4.5}, {"pressure", 1.0}}));
  json::Value strokes = json::Value::array();
  strokes.push_back(object({{"id", "6f0d2c4e-8b1a-4c3d-9e5f-7a6b5c4d3e2f"}, {"tool", "brush"}, {"points", points}}));
  return object({{"generation", generation},
                 {"document", document},
                 {"strokes", strokes},
                 {"outputSize", object({{"width", 512}, {"height", 512}})},
                 {"interaction", json::Value::object()}});
}

TEST(QuickRemoveBridge, ABrushedRemovalComesBackWithItsOperationPatchMaskAndPreview) {
  TempDir home;
  Bridge bridge(home);
  const OpenSession open = open_panorama(bridge, home);
  // Names this run: the preview, the completed event and the late cancel below are all matched
  // against it.
  const std::string generation = "1c9e7f2a-3b4d-4e5f-8a6b-9c0d1e2f3a4b";
  const json::Value result =
      bridge.ok("photo_edit_quick_remove",
                object({{"sessionId", open.session_id}, {"request", brush_request(open.document, generation)}}));

  const json::Value& operation = *result.find("operation");
  EXPECT_EQ(field(operation, "kind"), "quick-remove");
  EXPECT_EQ(field(operation, "engineVersion"), "opencv-telea-4.14.0-windows-x64-pc1");
  const auto& assets = result.find("assets")->as_array();
  // Fatal on a mismatch, because the next lines index both entries. Their order matters too: the
  // patch comes first, the mask second.
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_EQ(field(assets[0], "id"), field(operation, "assetId"));
  EXPECT_EQ(field(assets[1], "id"), field(operation, "maskAssetId"));
  for (const auto& asset : assets) {
    const HttpAnswer file = bridge.fetch(field(asset, "url"));
    EXPECT_EQ(file.status, 200) << field(asset, "url");
    EXPECT_TRUE(file.body.starts_with("\x89PNG")) << field(asset, "kind");
    // The size reported in the answer must equal the bytes served, which catches a truncated file
    // that still starts like a PNG.
    EXPECT_EQ(file.body.size(), asset.find("fileSizeBytes")->as_uint());
  }
  const json::Value& preview = *result.find("preview");
  EXPECT_EQ(field(preview, "generation"), generation);
  const HttpAnswer jpeg = bridge.fetch(field(preview, "url"));
  EXPECT_EQ(jpeg.status, 200);
  EXPECT_TRUE(jpeg.body.starts_with("\xFF\xD8\xFF"));

  bool completed = false;
  // Other phases and earlier stages are read and skipped. The 10 seconds apply to each wait rather
  // than to the whole loop; a wait that runs out ends the loop with completed still false, and the
  // check after it fails.
  while (auto event = bridge.events().next("photo:edit-progress", 10s)) {
    const json::Value e = parsed(*event);
    if (field(e, "phase") == "quick-remove" && field(e, "stage") == "completed") {
      EXPECT_EQ(field(e, "generation"), generation);
      completed = true;
      break;
    }
  }
  EXPECT_TRUE(completed);
  // Has to come after the completed event: false says there was no run left to cancel, which is an
  // ordinary answer and not a refusal.
  EXPECT_EQ(
      bridge.ok("photo_edit_cancel_quick_remove", object({{"sessionId", open.session_id}, {"generation", generation}})),
      json::Value(false))
      << "the run is over";
  // Session and document are the ones that worked above, so the generation "g" is the one thing
  // left to refuse.
  EXPECT_EQ(bridge.refused("photo_edit_quick_remove",
                           object({{"sessionId", open.session_id}, {"request", brush_request(open.document, "g")}})),
            "Quick Remove generation must be a UUID");
}

TEST(QuickRemoveBridge, MarkupPicturesAreSavedAndImportedAsAssets) {
  TempDir home;
  Bridge bridge(home);
  const OpenSession open = open_panorama(bridge, home);
  // Builds the arguments without calling the program, so the saves below differ in their data URL
  // alone.
  auto save = [&](const std::string& data_url) {
    return object({{"sessionId", open.session_id},
                   {"input", object({{"kind", "generated"}, {"fileName", "Text markup.png"}, {"dataUrl", data_url}})}});
  };
  // The URL declares image/png, yet the save is refused as no valid PNG: the declared type is not
  // enough, the payload has to match it.
  EXPECT_EQ(bridge.refused("photo_edit_save_generated_asset", save("data:image/png;base64,/9j/4AAQ")),
            "The generated edit asset is not a valid PNG");
  // A whole PNG of 0 x 10 pixels.
  EXPECT_EQ(
      bridge.refused("photo_edit_save_generated_asset",
                     save("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAAAAAAKCAYAAACaEF90AAAACElEQVR4nAMAAAAAAUgG"
                          "idIAAAAASUVORK5CYII=")),
      "The edit asset dimensions are empty or too large");
  // A 1 x 1 PNG.
  const json::Value saved =
      bridge.ok("photo_edit_save_generated_asset",
                save("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/"
                     "iZk9HQAAAABJRU5ErkJggg=="));
  EXPECT_EQ(field(saved, "fileName"), "Text markup.png");
  EXPECT_EQ(saved.find("width")->as_uint(), 1u);

  const std::string beach = home.path() + "/beach.jpg";
  // Larger than the import keeps: 6000 x 3000 is expected back as 4096 x 2048, both sides scaled
  // by 4096 / 6000. The name changes from beach.jpg to beach.png as well.
  photo_engine_test::write_jpeg(beach, photo_engine_test::solid(6000, 3000, 200, 180, 90));
  const std::string broken = home.path() + "/broken.png";
  std::ofstream(broken) << "this is not a picture";
  // The four answers are queued ahead and used up in this order by the four imports below, so
  // moving an answer or an import pairs a file with the wrong expectation.
  bridge.answer_dialog(beach);
  bridge.answer_dialog(broken);
  const std::string empty = home.path() + "/empty.png";
  // Opening the stream creates a file of zero bytes. The braces matter: with parentheses this
  // statement would declare a variable named empty instead.
  std::ofstream{empty};
  bridge.answer_dialog(empty);
  bridge.answer_dialog("");
  const json::Value session_arg = object({{"sessionId", open.session_id}});
  const json::Value imported = bridge.ok("photo_edit_import_markup_image", session_arg);
  EXPECT_EQ(field(imported, "kind"), "markup");
  EXPECT_EQ(field(imported, "fileName"), "beach.png");
  EXPECT_EQ(imported.find("width")->as_uint(), 4096u);
  EXPECT_EQ(imported.find("height")->as_uint(), 2048u);
  EXPECT_EQ(bridge.fetch(field(imported, "url")).status, 200);
  EXPECT_TRUE(bridge.refused("photo_edit_import_markup_image", session_arg)
                  .starts_with("The photo engine could not decode the source photo"))
      << "a file named .png that is no picture";
  EXPECT_EQ(bridge.refused("photo_edit_import_markup_image", session_arg),
            "Choose a non-empty image no larger than 128 MB");
  EXPECT_TRUE(bridge.ok("photo_edit_import_markup_image", session_arg).is_null()) << "a cancelled picker";
  // The queued answers are used up by now; the malformed session id is what this call must be
  // refused for.
  EXPECT_EQ(bridge.refused("photo_edit_import_markup_image", object({{"sessionId", "x"}})),
            "Edit session ID must be a UUID");
}

}  // namespace
}  // namespace lumivora::testing::quick_remove_bridge
