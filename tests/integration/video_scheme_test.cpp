// A video opened through the bridge plays from the video scheme: the session's
// stream answers byte ranges of the file to the page's origin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/json.h"
#include "program.h"

namespace lumivora::testing::video_scheme {
namespace {

// Reads the file as raw bytes, to compare with what the stream serves. A file that cannot be
// opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VideoScheme, AnOpenedVideosStreamIsServedInRangesUntilItIsClosed) {
  TempDir home;
  const std::string clip = home.path() + "/clip.mp4";
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=256x128:rate=10:duration=1 -c:v libx264 "
      "-pix_fmt yuv420p '" +
      clip + "' </dev/null";
  // The clip is ten frames of 256x128. That 2:1 shape is the one an equirectangular picture has,
  // which the projection check below expects.
  ASSERT_EQ(std::system(make.c_str()), 0);
  Program program(home, {{"--headless", clip}, {}, "", true});  // the clip is handed over at launch

  auto opened = program.invoke("video_open", R"({"path":")" + clip + R"("})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  auto session = json::parse_json(opened.body).value();
  EXPECT_EQ(session["projection"].as_string(), "equirectangular");
  const std::string url = session["streams"].as_array().at(0)["url"].as_string();
  const std::string base = "http://" + program.host("lumivora-video.localhost");
  // Stops the test here on a foreign address, because the next line cuts off the base by its
  // length alone.
  ASSERT_TRUE(url.starts_with(base)) << url;
  const std::string path = url.substr(base.size());

  // The path no longer carries the host, so the Host header has to name the video scheme's.
  auto get = [&](const std::string& range) {
    return program.request(
        "GET", path,
        {{"Host", program.host("lumivora-video.localhost")}, {"X-Lumivora-Token", program.token()}, {"Range", range}});
  };
  const std::string file = read_file(clip);
  // Both ends of a range count, so 0-99 is 100 bytes.
  auto head = get("bytes=0-99");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers["access-control-allow-origin"], program.origin());
  EXPECT_EQ(head.headers["content-range"], "bytes 0-99/" + std::to_string(file.size()));
  EXPECT_EQ(head.body, file.substr(0, 100));
  // Positions start at 0: in a file of 5000 bytes the last is 4999, and a range from 5000 on
  // cannot be satisfied.
  EXPECT_EQ(get("bytes=" + std::to_string(file.size()) + "-").status, 416);

  EXPECT_EQ(program.invoke("video_close", R"({"id":")" + session["id"].as_string() + R"("})").body, "null");
  // The same request was answered with 206 before the close.
  EXPECT_EQ(get("bytes=0-99").status, 404) << "a closed session serves nothing";
  // A bare file name is turned down with this message even though it ends in mp4.
  EXPECT_EQ(program.invoke("video_open", R"({"path":"clip.mp4"})").body, "\"Choose an MP4, MOV, INSV or OSV video\"");
  // A path the user never handed over opens nothing.
  const std::string other = home.path() + "/other.mp4";
  // The copy has the same bytes as the accepted clip, so only its path can be the reason for the
  // refusal.
  std::filesystem::copy_file(clip, other);
  EXPECT_EQ(program.invoke("video_open", R"({"path":")" + other + R"("})").body,
            "\"Choose this video with Open 360\u00B0 Video\u2026 or drop it on the window.\"");
}

}  // namespace
}  // namespace lumivora::testing::video_scheme
