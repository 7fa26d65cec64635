#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "photo_scheme/asset_server.h"

namespace asset_server_cases {

using namespace lumivora;
using namespace lumivora::photo_scheme;
namespace fs = std::filesystem;

namespace {

const std::string kPhotoId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Holds the files, state and server for one test. The server's callbacks capture this, so a
// fixture must stay where it was built and not be copied or moved. The folder name depends only on
// the process, so each fixture removes it at the end and the next starts afresh.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("lumivora-assets-" + std::to_string(::getpid()));
  app_state::NativeState state;
  std::vector<std::string> pruned;
  AssetServer server;

  Fixture() {
    fs::create_directories(dir);
    std::ofstream(dir / "thumb.jpg", std::ios::binary) << "0123456789";
    std::ofstream(dir / "scene.jpg", std::ios::binary) << "tour-bytes";
    fs::create_symlink(dir / "thumb.jpg", dir / "linked.jpg");
    server.page_origin = "http://lumivora-app.localhost:1234";
    server.prune_after_generation = [this](const std::string& key) { pruned.push_back(key); };
    // Only the thumbnail route returns a key, which marks a newly made derivative. The edit asset
    // names a file that is never created, and kinds without a case get an error text.
    server.resolve = [this](const Route& route) -> std::expected<ResolvedAsset, std::string> {
      switch (route.kind) {
        case RouteKind::Thumbnail:
          return ResolvedAsset{(dir / "thumb.jpg").string(), "new-key"};
        case RouteKind::Display:
          return ResolvedAsset{(dir / "thumb.jpg").string(), std::nullopt};
        case RouteKind::EditAsset:
          return ResolvedAsset{(dir / "gone.png").string(), std::nullopt};
        case RouteKind::Tour:
          if (route.file_name == "scene.jpg") return ResolvedAsset{(dir / "scene.jpg").string(), std::nullopt};
          if (route.file_name == "linked.jpg") return ResolvedAsset{(dir / "linked.jpg").string(), std::nullopt};
          return std::unexpected(std::string("Unknown tour picture"));
        default:
          return std::unexpected(std::string("The photo edit is unavailable"));
      }
    };
  }
  ~Fixture() { fs::remove_all(dir); }

  // A null range sends no range header at all, which is not the same as sending an empty one.
  shell::SchemeResponse get(const std::string& path, const char* method = "GET", const char* range = nullptr) {
    shell::SchemeRequest request;
    request.method = method;
    request.path = path;
    if (range) request.headers.emplace_back("range", range);
    return serve_asset_request(state, server, request);
  }
};

std::string header(const shell::SchemeResponse& r, const std::string& name) {
  auto found = shell::find_header(r.headers, name);
  return found ? std::string(*found) : "<none>";
}

}  // namespace

TEST(ServeAssetRequest, AnswersRoutesRangesAndErrors) {
  Fixture f;
  struct Case {
    std::string path;
    const char* method;
    const char* range;
    int status;
    std::string body;
  };
  // The served files are ten bytes long, with offsets 0 to 9. "bytes=2-5" includes both ends and
  // gives four bytes, "bytes=-3" gives the last three, and "bytes=10-" starts just past the end,
  // so 416. Two ranges at once are refused, but a range value with a non-ASCII byte is ignored and
  // the whole file is sent. HEAD keeps the 206 and drops the body.
  const std::vector<Case> cases = {
      {"/display/" + kPhotoId, "GET", nullptr, 200, "0123456789"},
      {"/display/" + kPhotoId, "GET", "bytes=2-5", 206, "2345"},
      {"/display/" + kPhotoId, "GET", "bytes=-3", 206, "789"},
      {"/display/" + kPhotoId, "GET", "bytes=10-", 416, "Byte range is outside the photo"},
      {"/display/" + kPhotoId, "GET", "bytes=0-1,3-4", 416, "Unsupported byte range"},
      {"/display/" + kPhotoId, "GET", "bytes=\x80", 200, "0123456789"},
      {"/display/" + kPhotoId, "HEAD", "bytes=2-5", 206, ""},
      {"/display/" + kPhotoId, "POST", nullptr, 405, "Method not allowed"},
      {"/display/nope", "GET", nullptr, 400, "Invalid photo ID"},
      {"/unknown/" + kPhotoId, "GET", nullptr, 404, "Unknown photo asset"},
      {"/edit-base/" + kPhotoId, "GET", nullptr, 404, "The photo edit is unavailable"},
      {"/edit-asset/" + kPhotoId, "GET", nullptr, 404, "Photo asset is unavailable"},
      {"/tour/t1/scene.jpg", "GET", nullptr, 200, "tour-bytes"},
      {"/tour/t1/scene.jpg", "GET", "bytes=0-1", 206, "to"},
      {"/tour/t1/scene.jpg", "GET", "bytes=-5", 206, "bytes"},
      {"/tour/t1/scene.jpg", "GET", "bytes=10-", 416, "Byte range is outside the photo"},
      {"/tour/t1/other.jpg", "GET", nullptr, 404, "Unknown tour picture"},
      // A link that reached the tour folder is never followed.
      {"/tour/t1/linked.jpg", "GET", nullptr, 404, "The tour's picture is unavailable"},
  };
  for (const auto& c : cases) {
    auto r = f.get(c.path, c.method, c.range);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    // An error carries its content type and nothing else, so no caching header goes out with it.
    if (c.status >= 400) {
      ASSERT_EQ(r.headers.size(), 1u) << c.path;
      EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(ServeAssetRequest, SuccessHeadersInOrder) {
  Fixture f;
  auto r = f.get("/display/" + kPhotoId, "HEAD", "bytes=2-5");
  // The comparison covers the order as well as the values. Content-Length is that of the range, 5
  // - 2 + 1 = 4, even though HEAD sends no body; the full size, 10, appears only in Content-Range.
  const shell::HeaderList expected = {{"Content-Type", "image/jpeg"},
                                      {"Content-Length", "4"},
                                      {"Accept-Ranges", "bytes"},
                                      {"Cache-Control", "private, max-age=31536000, immutable"},
                                      {"Access-Control-Allow-Origin", "http://lumivora-app.localhost:1234"},
                                      {"Cross-Origin-Resource-Policy", "cross-origin"},
                                      {"Content-Range", "bytes 2-5/10"}};
  EXPECT_EQ(r.headers, expected);
  // A tour picture (a JPEG of ten bytes too) is answered alike.
  auto tour = f.get("/tour/t1/scene.jpg", "HEAD", "bytes=2-5");
  EXPECT_EQ(tour.headers, expected);
  EXPECT_TRUE(tour.body.empty());
}

TEST(ServeAssetRequest, PrunesOnlyAfterServingANewDerivative) {
  Fixture f;
  // Neither request may prune: the display route has no key, and the thumbnail has one but its
  // range starts at 50 in a ten-byte file and fails.
  f.get("/display/" + kPhotoId);
  f.get("/thumbnail/" + kPhotoId, "GET", "bytes=50-");
  EXPECT_TRUE(f.pruned.empty());
  // A successful HEAD counts as serving, so the key is passed on exactly once.
  f.get("/thumbnail/" + kPhotoId, "HEAD");
  EXPECT_EQ(f.pruned, std::vector<std::string>{"new-key"});
}

TEST(ServeAssetRequest, RefusesWorkDuringAnUpdateButStillAnswersBadMethods) {
  Fixture f;
  f.state.update_preparing = true;
  // The method is checked before the update flag, so POST still gets 405.
  EXPECT_EQ(f.get("/display/" + kPhotoId, "POST").status, 405);
  // This path matches no route, so a 503 instead of a 404 shows that the update flag is checked
  // before routing.
  auto r = f.get("/nothing");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "An app update is preparing to install; new work is paused");
}

}  // namespace asset_server_cases
