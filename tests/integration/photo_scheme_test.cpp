// The photo scheme of the real program over a catalog left by an earlier run:
// a JPEG panorama's thumbnail is made on first request and its display image
// is the file itself; a thumbnail asked again is the same answer, and follows
// its file when the file changes, goes or is made again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The answer as sent, head and body, to a request that ends the connection.
std::string whole_answer(const Program& program, const std::string& method, const std::string& target) {
  const std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + program.host("lumivora-photo.localhost") +
                              "\r\nX-Lumivora-Token: " + program.token() + "\r\nConnection: close\r\n\r\n";
  const int fd = connect_to(program.port());
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// The derivative cache's thumbnail file of the photo; empty when there is none.
std::string thumbnail_file(const TempDir& home, const std::string& photo_id) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.path() + "/cache/app.lumivora.desktop/photos", ec))
    if (entry.path().filename().string().starts_with(photo_id + "-thumbnail-")) return entry.path().string();
  return {};
}

}  // namespace

TEST(PhotoScheme, AThumbnailAskedAgainIsTheSameAnswerAndFollowsItsFile) {
  TempDir home;
  const Library library = leave_catalog(home);
  Program program(home, {});
  const std::string target = "/thumbnail/" + library.photo_id + "?v=1";

  const std::string made = whole_answer(program, "GET", target);
  ASSERT_TRUE(made.starts_with("HTTP/1.1 200 OK\r\n")) << made.substr(0, 200);
  const std::string file = thumbnail_file(home, library.photo_id);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(body_of(made), read_file(file));
  // Known now: every byte of the answer as it was, and HEAD the same head.
  EXPECT_EQ(whole_answer(program, "GET", target), made);
  EXPECT_EQ(whole_answer(program, "HEAD", target), made.substr(0, made.find("\r\n\r\n") + 4));

  // Another picture put in its place, then the same file shortened where it is.
  photo_engine_test::write_jpeg(file + ".new", photo_engine_test::solid(64, 32, 200, 10, 10));
  fs::rename(file + ".new", file);
  const std::string replaced = read_file(file);
  ASSERT_NE(replaced, body_of(made));
  EXPECT_EQ(body_of(whole_answer(program, "GET", target)), replaced);
  fs::resize_file(file, 100);
  const std::string shortened = whole_answer(program, "GET", target);
  EXPECT_NE(shortened.find("\r\nContent-Length: 100\r\n"), std::string::npos) << shortened.substr(0, 400);
  EXPECT_EQ(body_of(shortened), replaced.substr(0, 100));

  // Gone from the cache, or the cache cleared: made again from the photo.
  fs::remove(file);
  EXPECT_EQ(whole_answer(program, "GET", target), made);
  EXPECT_EQ(read_file(file), body_of(made));
  fs::resize_file(file, 100);
  ASSERT_EQ(program.invoke("cache_clear").status, 200);
  EXPECT_EQ(whole_answer(program, "GET", target), made);
  EXPECT_EQ(whole_answer(program, "GET", target), made);
}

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
