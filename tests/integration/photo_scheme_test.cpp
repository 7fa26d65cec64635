// The photo scheme of the real program over a catalog left by an earlier run:
// a JPEG panorama's thumbnail is made on first request and its display image
// is the file itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "fixtures.h"
#include "library/photo_import.h"
#include "program.h"

namespace lumivora::testing::photo_scheme {
namespace fs = std::filesystem;

namespace {

struct Library {
  std::string photo_id, photo_path;
};

// Leaves a catalog with one library folder holding one panorama.
Library leave_catalog(const TempDir& home) {
  const std::string app = home.path() + "/data/app.lumivora.desktop";
  const std::string cache = home.path() + "/cache/app.lumivora.desktop/photos";
  fs::create_directories(app);
  fs::create_directories(cache);
  fs::create_directories(home.path() + "/pictures");
  Library library{"", home.path() + "/pictures/pano.jpg"};
  photo_engine_test::write_jpeg(library.photo_path, photo_engine_test::solid(1024, 512, 40, 90, 160));
  auto catalog = catalog::init_catalog(app + "/library.sqlite3", cache).value();
  auto root = catalog::add_library_root(*catalog, home.path() + "/pictures", std::nullopt).value();
  library.photo_id =
      library::import_photo(*catalog, root.id, "pano.jpg", library.photo_path, "4d2b6f0e-9d9e-4e63-8f7d-2b3c1a0e5f11")
          .value();
  return library;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(PhotoScheme, ServesThumbnailsAndDisplayImagesOfTheCatalog) {
  TempDir home;
  const Library library = leave_catalog(home);
  Program program(home, {});
  auto get = [&](const std::string& path, std::map<std::string, std::string> headers = {}) {
    headers["Host"] = program.host("lumivora-photo.localhost");
    headers["X-Lumivora-Token"] = program.token();
    return program.request("GET", path, headers);
  };

  auto thumbnail = get("/thumbnail/" + library.photo_id + "?v=1");
  ASSERT_EQ(thumbnail.status, 200) << thumbnail.body;
  EXPECT_EQ(thumbnail.headers["content-type"], "image/jpeg");
  EXPECT_EQ(thumbnail.body.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(thumbnail.headers["access-control-allow-origin"], program.origin());

  auto display = get("/display/" + library.photo_id);
  ASSERT_EQ(display.status, 200) << display.body;
  EXPECT_EQ(display.body, read_file(library.photo_path));

  auto piece = get("/display/" + library.photo_id, {{"Range", "bytes=0-1"}});
  EXPECT_EQ(piece.status, 206);
  EXPECT_EQ(piece.body, "\xFF\xD8");
  EXPECT_EQ(piece.headers["content-range"], "bytes 0-1/" + std::to_string(display.body.size()));

  auto outside = get("/display/" + library.photo_id, {{"Range", "bytes=99999999-"}});
  EXPECT_EQ(outside.status, 416);
  EXPECT_EQ(outside.body, "Byte range is outside the photo");

  auto unknown = get("/display/00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(get("/display/not-an-id").status, 400);
  EXPECT_EQ(get("/nothing/here").body, "Unknown photo asset");
}

}  // namespace lumivora::testing::photo_scheme
