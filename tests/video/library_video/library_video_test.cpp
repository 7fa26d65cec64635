// Library videos: names, partner files, facts from real MP4 files made with
// ffmpeg, and posters stored atomically.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "library_video/video_facts.h"
#include "library_video/video_files.h"
#include "library_video/video_preview.h"

namespace library_video_cases {

using namespace lumivora::library_video;
namespace fs = std::filesystem;

namespace {

// Each test gets its own randomly named folder, so parallel runs don't collide. The destructor
// also runs when an ASSERT leaves the test early.
struct Folder {
  Folder() : path(fs::temp_directory_path() / ("lumivora-library-video-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

// Two seconds at 10 frames per second. Width and height must be even for yuv420p. A failed ASSERT
// in here returns from this helper, not from the calling test.
void make_mp4(const std::string& path, int w, int h, const std::string& extra = "") {
  // Reading from /dev/null keeps ffmpeg from consuming the test runner's standard input.
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                    ":rate=10:duration=2 -c:v libx264 -pix_fmt yuv420p " + extra + " '" + path + "' </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(VideoFiles, FormatsAndContentTypesByExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> format;
    const char* type;
  };
  // The extension is compared without regard to case. An unknown, absent or non-UTF-8 extension
  // has no format, yet the content type still falls back to video/mp4.
  for (auto c : {Case{"a.MOV", "mov", "video/quicktime"}, Case{"a.Mp4", "mp4", "video/mp4"},
                 Case{"x/b.insv", "insv", "video/mp4"}, Case{"c.osv", "osv", "video/mp4"},
                 Case{"d.m4v", "m4v", "video/mp4"}, Case{"a.avi", std::nullopt, "video/mp4"},
                 Case{"noext", std::nullopt, "video/mp4"}, Case{"bad.\xFFmov", std::nullopt, "video/mp4"}}) {
    EXPECT_EQ(video_format_from_extension(c.path), c.format) << c.path;
    EXPECT_EQ(video_content_type(c.path), c.type) << c.path;
  }
}

TEST(VideoFiles, SecondLensFileStandsForItselfOnlyWithoutItsPartner) {
  Folder dir;
  const auto second = dir.file("VID_20240101_120000_10_001.insv");
  const auto first = dir.file("VID_20240101_120000_00_001.insv");
  // One byte is enough: the decision rests on the names and on which files exist, not on their
  // content.
  std::ofstream(second) << "x";
  EXPECT_TRUE(is_primary_video_file(second));
  std::ofstream(first) << "x";
  // The same path changes its answer once the _00_ file is there, so the result must not be kept
  // across changes to the folder.
  EXPECT_FALSE(is_primary_video_file(second));
  EXPECT_TRUE(is_primary_video_file(first));
  auto partner = second_lens_partner_path(first);
  ASSERT_TRUE(partner);
  EXPECT_EQ(partner->path, second);
  EXPECT_TRUE(partner->is_first_lens);
  // A 10 in the name isn't sufficient; the name has to follow the camera pattern with its lens
  // field.
  EXPECT_FALSE(second_lens_partner_path("clip_10.mp4"));
  EXPECT_FALSE(is_primary_video_file(dir.file("notes.txt")));
}

TEST(VideoFacts, ProportionsDecideWithoutMetadata) {
  Folder dir;
  struct Case {
    int w, h;
    bool is_360;
  };
  // 384 x 192 is exactly 2:1. Two more rows give 1.98:1, which no longer counts as a full sphere.
  for (auto c : {Case{384, 192, true}, Case{384, 194, false}, Case{320, 240, false}}) {
    SCOPED_TRACE(c.h);
    const auto path = dir.file("v" + std::to_string(c.h) + ".mp4");
    make_mp4(path, c.w, c.h);
    auto facts = inspect_library_video(path);
    ASSERT_TRUE(facts) << facts.error();
    EXPECT_EQ(facts->width, static_cast<std::uint32_t>(c.w));
    EXPECT_EQ(facts->height, static_cast<std::uint32_t>(c.h));
    EXPECT_EQ(facts->is_360, c.is_360);
    EXPECT_FALSE(facts->from_metadata);
    EXPECT_NEAR(facts->duration_seconds, 2.0, 0.15);
    EXPECT_FALSE(facts->camera);
    // A clip made by ffmpeg carries no embedded picture, and that is reported as an error rather
    // than as an empty poster.
    EXPECT_EQ(video_preview_image(path, dir.file("poster.jpg"), 512).error(), "This file keeps no preview");
  }
  // faststart puts the movie box before the media data; the clips above have it at the end, and
  // both must be found.
  make_mp4(dir.file("moov-first.mp4"), 384, 192, "-movflags +faststart");
  EXPECT_TRUE(inspect_library_video(dir.file("moov-first.mp4")));
  std::ofstream(dir.file("text.mp4")) << "not a movie";
  EXPECT_FALSE(inspect_library_video(dir.file("text.mp4")));
  EXPECT_TRUE(
      inspect_library_video(dir.file("missing.mp4")).error().message().starts_with("The video can't be opened: "));
}

TEST(VideoPreview, PostersAreScaledDownNeverUpAndStoredWhole) {
  Folder dir;
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // The long side is limited to 512 and the other follows: 3 * 512 / 1000 = 1.54 rounds to 2. A
  // picture already within the limit keeps its size.
  for (auto c : {Case{1920, 960, 512, 256}, Case{400, 200, 400, 200}, Case{1000, 3, 512, 2}}) {
    SCOPED_TRACE(c.w);
    RgbPicture picture{c.w, c.h, std::vector<std::uint8_t>(std::size_t(c.w) * c.h * 3, 128)};
    // The same target serves all cases, so storing must also replace an existing poster.
    const auto target = dir.file("poster.jpg");
    ASSERT_TRUE(store_video_preview(picture, target, 512));
    std::ifstream in(target, std::ios::binary);
    std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), {});
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
    tjDestroy(tj);
    EXPECT_EQ(static_cast<std::uint32_t>(w), c.out_w);
    EXPECT_EQ(static_cast<std::uint32_t>(h), c.out_h);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"poster.jpg"}) << "no temporary file stays behind";
  const std::uint8_t bytes[] = {1, 2, 3};
  // A missing parent folder is a failure; it isn't created on the way.
  EXPECT_EQ(write_file_atomically(dir.file("missing-folder/x.jpg"), bytes).has_value(), false);
  // A path ending in a slash has no file name to write to.
  EXPECT_EQ(write_file_atomically(dir.path.string() + "/", bytes).error(), "The cache path is invalid");
}

TEST(VideoPreview, Nv12ConvertsFullRangeBt601) {
  // 2 x 2 picture: Y 0, 255, 128, 128; one UV pair (U 128 + 50, V 128 - 30).
  std::vector<std::uint8_t> planes{0, 255, 128, 128, 178, 98};
  // The four Y bytes come row by row, and the one U, V pair is shared by all four pixels. For Y
  // 128, R = 128 - 1.402 * 30 = 85.9, G = 128 - 17.2 + 21.4 = 132.2 and B = 128 + 1.772 * 50 =
  // 216.6, each rounded to the nearest integer.
  auto rgb = nv12_to_rgb(planes, 2, 2);
  auto px = [&](int i) { return std::vector<int>{rgb.pixels[i * 3], rgb.pixels[i * 3 + 1], rgb.pixels[i * 3 + 2]}; };
  EXPECT_EQ(px(0), (std::vector<int>{0, 4, 89}));  // R -42 clamps, G 21.4-17.2, B 88.6
  EXPECT_EQ(px(2), (std::vector<int>{86, 132, 217}));
}

}  // namespace

}  // namespace library_video_cases
