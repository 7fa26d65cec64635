// An open edit session on a real panorama with a known object, in a real
// catalog, and the requests that brush the object away.
#pragma once

#include <cmath>
#include <numbers>

#include "commands_fixture.h"
#include "composition_fixture.h"
#include "platform/uuid_text.h"
#include "models/edit_requests.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/session_opening.h"

namespace quick_remove_test {

namespace fs = std::filesystem;
using lumivora::models::PhotoQuickRemoveRequest;

// The latitude is positive upward, as in the image helpers here. Requests carry the opposite sign,
// so stroke() negates it.
constexpr double kObjectLon = 30, kObjectLat = 10;  // a red disc of 3 degrees
constexpr std::uint32_t kWidth = 2048, kHeight = 1024;

// Great-circle angle in degrees, from the spherical law of cosines. Rounding can push the cosine
// slightly past 1 for nearly equal directions, and acos would then return NaN, hence the clamp.
inline double angle_between(double lon1, double lat1, double lon2, double lat2) {
  const double r = std::numbers::pi / 180;
  const double c =
      std::sin(lat1 * r) * std::sin(lat2 * r) + std::cos(lat1 * r) * std::cos(lat2 * r) * std::cos((lon1 - lon2) * r);
  return std::acos(std::clamp(c, -1.0, 1.0)) / r;
}

// Smooth, seamless background colour of a direction.
inline std::array<double, 3> background(double lon, double lat) {
  // The ranges are 50 to 130 for red, 90 to 150 for green and 130 to 170 for blue, so rounding to
  // a byte needs no clamp. Each term that uses longitude repeats after 360 degrees, which keeps
  // the left and right edges matched.
  const double r = std::numbers::pi / 180;
  return {90 + 40 * std::sin(lat * r), 120 + 30 * std::cos(lon * r), 150 + 20 * std::sin(2 * lon * r)};
}

inline composition_test::RgbaImage panorama_with_object(std::uint32_t w, std::uint32_t h) {
  auto image = composition_test::solid(w, h, 0, 0, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Directions are taken at pixel centres. With a width of 2048 the first column lies at about
      // -179.912 degrees, and row 0 is near the north pole.
      const double lon = (x + 0.5) * 360.0 / w - 180.0, lat = 90.0 - (y + 0.5) * 180.0 / h;
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * w + x) * 4;
      const bool object = angle_between(lon, lat, kObjectLon, kObjectLat) < 3.0;
      const auto bg = background(lon, lat);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(bg[c]));
      if (object) p[0] = 235, p[1] = 25, p[2] = 25;
    }
  }
  return image;
}

class QuickRemoveTest : public commands_test::CommandsTest {
 protected:
  void SetUp() override {
    // The photo must be in the catalog before a session can open on it, and the tests rely on both
    // IDs being set.
    photo_id = add_png("pano.png", panorama_with_object(kWidth, kHeight));
    session_id = open_session(photo_id);
  }
  void TearDown() override { recorder.join(); }

  std::string add_png(const std::string& name, const composition_test::RgbaImage& image) {
    composition_test::write_bytes(folder() / name, lumivora::photo_composition::encode_rgba_png(image).value());
    return import(name);
  }
  std::string open_session(const std::string& photo) {
    // A failed opening is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The caller then gets an empty ID.
    auto opened = lumivora::photo_edit::begin_edit_session(host(), state, photo);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? opened->id : std::string();
  }
  lumivora::photo_edit::PhotoEditSession session() {
    return lumivora::photo_edit::get_edit_session(*state, session_id).value();
  }

  static lumivora::models::SphericalBrushStroke stroke(const std::string& tool, double lon, double lat,
                                                       double radius = 4.5) {
    lumivora::models::SphericalBrushStroke s{lumivora::platform::new_uuid(), tool, {}};
    // Three points one degree apart are centred on the given direction. With the default radius of
    // 4.5 the middle one alone covers the 3 degree object, with a margin of 1.5 degrees.
    for (double offset : {-1.0, 0.0, 1.0}) s.points.push_back({lon + offset, -lat, radius, 1});
    return s;
  }
  PhotoQuickRemoveRequest brush_request() {
    PhotoQuickRemoveRequest request;
    request.generation = lumivora::platform::new_uuid();
    // The document is the session's current one, so the session has to be open when the request is
    // built.
    request.document = session().state.document;
    request.strokes = {stroke("brush", kObjectLon, kObjectLat)};
    return request;
  }

  // Uncommitted asset rows of the session.
  std::size_t staged_rows() {
    auto s = session();
    auto rows = lumivora::catalog::list_photo_edit_assets(catalog(), s.photo_id(), s.fingerprint(), session_id);
    EXPECT_TRUE(rows) << rows.error();
    std::size_t n = 0;
    // Each uncommitted row adds one. If the listing fails, the expectation above reports it and
    // the count is 0.
    for (const auto& row : rows.value_or(std::vector<lumivora::catalog::PhotoEditAsset>{})) n += !row.committed;
    return n;
  }
  std::size_t files_in(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    // A folder that cannot be opened counts as 0 files rather than failing.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
  fs::path assets_folder() { return catalog().edit_assets_dir; }

  std::string photo_id, session_id;
};

}  // namespace quick_remove_test
