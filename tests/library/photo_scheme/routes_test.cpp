/*
 * Checks how a request path is split into a route or an error with its status and text, and how a
 * file name gives its MIME type. A path of unknown shape is a 404, while a known shape with a
 * malformed photo ID is a 400.
 */
#include <gtest/gtest.h>

#include "photo_scheme/routes.h"

namespace routes_cases {

using namespace lumivora::photo_scheme;

namespace {
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
}

TEST(RoutePhotoPath, Table) {
  // An empty kind means an error is expected; status and text are compared only then.
  struct Case {
    std::string path;
    std::optional<RouteKind> kind;
    int status;
    const char* text;
  };
  // A doubled leading slash is accepted, but a trailing one is not, and route names are
  // case-sensitive. The ID is the segment right after the route name, so "/edit-preview/text/"
  // followed by a good ID still fails on "text". Tour IDs need not be UUIDs.
  const std::vector<Case> cases = {
      {"/thumbnail/" + kId, RouteKind::Thumbnail, 0, nullptr},
      {"//display/" + kId, RouteKind::Display, 0, nullptr},
      {"/original-display/" + kId, RouteKind::OriginalDisplay, 0, nullptr},
      {"/edit-base/" + kId, RouteKind::EditBase, 0, nullptr},
      {"/edit-asset/" + kId, RouteKind::EditAsset, 0, nullptr},
      {"/edit-preview/" + kId, RouteKind::EditPreview, 0, nullptr},
      {"/edit-preview/" + kId + "/gen", RouteKind::EditPreview, 0, nullptr},
      {"/edit-filmstrip/" + kId + "/light", RouteKind::EditFilmstrip, 0, nullptr},
      {"/edit-filmstrip/" + kId + "/gen/color", RouteKind::EditFilmstrip, 0, nullptr},
      {"/tour/not-a-uuid/scene.jpg", RouteKind::Tour, 0, nullptr},
      {"/display/" + kId + "/", {}, 404, "Unknown photo asset"},
      {"/display", {}, 404, "Unknown photo asset"},
      {"", {}, 404, "Unknown photo asset"},
      {"/Display/" + kId, {}, 404, "Unknown photo asset"},
      {"/edit-filmstrip/" + kId + "/dark", {}, 404, "Unknown photo asset"},
      {"/display/photo", {}, 400, "Invalid photo ID"},
      {"/edit-preview/text/" + kId, {}, 400, "Invalid photo ID"},
  };
  for (const auto& c : cases) {
    auto r = route_photo_path(c.path);
    if (c.kind) {
      // The check must stop the test here, since std::get throws when the variant holds the other
      // type.
      ASSERT_TRUE(std::holds_alternative<Route>(r)) << c.path;
      EXPECT_EQ(std::get<Route>(r).kind, *c.kind) << c.path;
    } else {
      ASSERT_TRUE(std::holds_alternative<RouteError>(r)) << c.path;
      EXPECT_EQ(std::get<RouteError>(r).status, c.status) << c.path;
      EXPECT_EQ(std::get<RouteError>(r).text, c.text) << c.path;
    }
  }
  // With four segments the generation comes before the section.
  auto film = std::get<Route>(route_photo_path("/edit-filmstrip/" + kId + "/g1/light"));
  EXPECT_EQ(film.generation, "g1");
  EXPECT_EQ(film.section, "light");
  EXPECT_EQ(std::get<Route>(route_photo_path("/tour/t/a.jpg")).file_name, "a.jpg");
}

TEST(MimeTypeFor, ByExtensionAnyCase) {
  EXPECT_EQ(mime_type_for("a.JPG"), "image/jpeg");
  EXPECT_EQ(mime_type_for("layer.png"), "image/png");
  // A missing or unknown extension falls back to plain bytes and is not an error.
  EXPECT_EQ(mime_type_for("noext"), "application/octet-stream");
  EXPECT_EQ(mime_type_for("a.unknown"), "application/octet-stream");
}

}  // namespace routes_cases
