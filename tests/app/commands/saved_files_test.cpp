// Names and contents of files written for the user, and which of them the
// page may show in the file manager.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "commands/file_names.h"
#include "commands/saved_files.h"
#include "commands/snapshot_data.h"
#include "commands_fixture.h"
#include "shell/opener.h"

namespace saved_files_cases {

using namespace lumivora;
using commands_test::CommandsTest;
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(FileNames, SuggestionsAreCleanedTrimmedAndShortened) {
  // Built so that the cut falls awkwardly: the first 120 characters end in a hyphen and a space,
  // which are trimmed off again, leaving the 118 letters. Trimming therefore has to follow the
  // shortening.
  const std::string long_stem = std::string(118, 'a') + "- .b" + std::string(60, 'c');
  std::string accented_130, accented_120;  // characters, not bytes, are counted
  // The first 120 rounds fill one string and the last 10 the other; joined below they make 130
  // characters. Each takes two bytes in UTF-8, so a limit of 120 bytes would cut after 60 of them.
  for (int i = 0; i < 130; ++i) (i < 120 ? accented_120 : accented_130) += "\u00e9";
  accented_130 = accented_120 + accented_130;
  // Whatever follows the last dot is replaced as an extension, so "Trip 2024.06.01" becomes "Trip
  // 2024.06.png". A forbidden character turns into a hyphen, and a stem of nothing else falls back
  // to x.
  struct Case {
    std::string suggested, extension, expected;
  } cases[] = {
      {"Trip: day 1?.png", "jpg", "Trip- day 1.jpg"},
      {"???.png", "jpg", "x.jpg"},
      {".png", "jpg", "x.jpg"},
      {"", "jpg", "x.jpg"},
      {"Trip 2024.06.01", "png", "Trip 2024.06.png"},
      {"tab\there \"q\" a|b", "png", "tab-here -q- a-b.png"},
      {"\u00e9t\u00e9 \u2014 Z\u00fcrich\x7f", "jpg", "\u00e9t\u00e9 \u2014 Z\u00fcrich\x7f.jpg"},
      {long_stem + ".jpg", "jpg", std::string(118, 'a') + ".jpg"},
      {accented_130 + ".jpg", "jpg", accented_120 + ".jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::sanitize_export_file_name(c.suggested, c.extension, "x"), c.expected) << c.suggested;

  EXPECT_EQ(commands::snapshot_file_name("View", "jpeg").value(), "View.jpg");
  EXPECT_EQ(commands::snapshot_file_name("", "png").value(), "lumivora-snapshot.png");
  // The format is called jpeg and the file extension jpg; jpg is not accepted as a format.
  EXPECT_EQ(commands::snapshot_file_name("View", "jpg").error(), "Unsupported snapshot format.");
}

TEST(FileNames, AFreeNameIsFoundBesideTakenOnes) {
  photo_engine_test::TempDir dir;
  const std::string folder = dir.file("out").string();
  fs::create_directories(folder);
  EXPECT_EQ(commands::unique_output_path(folder, "scene.jpg").value(), folder + "/scene.jpg");
  for (const char* name : {"scene.jpg", "scene 2.jpg", "notes", ".hidden"}) std::ofstream(folder + "/" + name) << "x";
  EXPECT_EQ(commands::unique_output_path(folder, "scene.jpg").value(), folder + "/scene 3.jpg");
  EXPECT_EQ(commands::unique_output_path(folder, "notes").value(), folder + "/notes 2");
  // A leading dot does not start an extension, so the number goes after the whole name.
  EXPECT_EQ(commands::unique_output_path(folder, ".hidden").value(), folder + "/.hidden 2");
  std::ofstream(folder + "/full") << "x";
  // Together with the plain name this takes each number from 2 to 9999, after which the search
  // gives up with an error.
  for (int n = 2; n <= 9999; ++n) std::ofstream(folder + "/full " + std::to_string(n)) << "x";
  EXPECT_FALSE(commands::unique_output_path(folder, "full")) << "a taken name is never handed out";
}

TEST(FileNames, OpenedPhotoPathsAreCheckedWithoutTheDisk) {
  EXPECT_EQ(commands::validate_open_single_path("").error(), "Choose one photo to open");
  EXPECT_EQ(commands::validate_open_single_path("photo.jpg").error(), "The photo path must be absolute");
  // No such file is needed for this refusal, which rests on the extension alone. The accepted path
  // below comes back with its upper-case extension unchanged.
  EXPECT_EQ(commands::validate_open_single_path("/nowhere/anim.gif").error(),
            "Lumivora can open JPEG, PNG, WebP, HEIC, HEIF, and Insta360 (.insp) photos");
  EXPECT_EQ(commands::validate_open_single_path("/nowhere/Pano.JPEG").value(), "/nowhere/Pano.JPEG");
}

TEST(SnapshotData, OnlyAWellFormedPictureOfTheNamedFormatIsTaken) {
  const std::string png = "data:image/png;base64,";
  const std::string jpeg = "data:image/jpeg;base64,";
  const std::string png_bytes = "iVBORw0KGgoAAAAN";  // signature and chunk length
  const std::string jpeg_bytes = "/9j/4AAQ";
  // The rows stop at different checks: format, prefix, signature, emptiness, base64 form and size.
  // The prefix is matched with its case. The oversized row holds no PNG signature, yet the size is
  // what gets reported, so the length is tested before the content.
  struct Case {
    std::string url, format, error;
  } cases[] = {
      {png + png_bytes, "gif", "Unsupported snapshot format."},
      {"DATA:IMAGE/PNG;BASE64," + png_bytes, "png", "Snapshot data does not match its file format."},
      {png + png_bytes, "jpeg", "Snapshot data does not match its file format."},
      {png + jpeg_bytes, "png", "Snapshot data has an invalid image signature."},
      {png, "png", "Snapshot data is empty or larger than 64 MB."},
      {png + "iVBORw0K\nGgoAAAAN", "png", "Snapshot data is not valid base64."},
      {jpeg + "/9j/4B==", "jpeg", "Snapshot data is not valid base64."},  // stray bits after the last byte
      {jpeg + "/9j/4AA", "jpeg", "Snapshot data is not valid base64."},   // padding left out
      {png + std::string(commands::kMaxSnapshotBase64 + 1, 'A'), "png", "Snapshot data is larger than 64 MB."},
  };
  for (const auto& c : cases) {
    auto decoded = commands::decode_snapshot_data(c.url, c.format);
    // Only the first 40 characters are printed, as one of the URLs is huge.
    ASSERT_FALSE(decoded) << c.url.substr(0, 40);
    EXPECT_EQ(decoded.error(), c.error) << c.url.substr(0, 40);
  }
  auto decoded = commands::decode_snapshot_data(jpeg + "/9j/4AA=", "jpeg");
  ASSERT_TRUE(decoded) << decoded.error();
  // Eight base64 characters with one padding sign carry 3 + 2 = 5 bytes.
  EXPECT_EQ(*decoded, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00}));
}

TEST(SavedFiles, OnlyTheLatestSavedFilesCanBeShown) {
  photo_engine_test::TempDir dir;
  const std::string log = dir.file("opener.log").string();
  auto opener = shell::make_logging_opener(log);
  const std::string base = dir.file("x").parent_path().string();
  const std::string first = dir.file("first.png").string();
  commands::remember_saved_file(first);
  commands::remember_saved_file(dir.file("second.png").string());
  commands::remember_saved_file(first);  // moves to the end, still once
  EXPECT_TRUE(commands::snapshot_reveal(*opener, dir.file("first.png").string()));
  // Paths are matched component by component, so the doubled slash makes no difference, but the
  // opener receives the text as the caller wrote it.
  EXPECT_TRUE(commands::snapshot_reveal(*opener, base + "//first.png")) << "same components";
  EXPECT_EQ(read_text(log), "reveal\t" + first + "\nreveal\t" + base + "//first.png\n");

  // After the repeat, second.png is older than first.png. The 63 additions bring these two to 65
  // entries, one over the limit of 64, so second.png drops out and first.png just stays.
  for (int i = 0; i < 63; ++i) commands::remember_saved_file(dir.file("n" + std::to_string(i)).string());
  EXPECT_TRUE(commands::is_saved_file(first)) << "64 entries fit";
  EXPECT_FALSE(commands::is_saved_file(dir.file("second.png").string())) << "the oldest left";
  EXPECT_EQ(commands::snapshot_reveal(*opener, "/etc/passwd").error(),
            "Only a snapshot saved since Lumivora opened can be shown.");
}

TEST(SavedFiles, TouchingSetsOnlyTheModificationTime) {
  photo_engine_test::TempDir dir;
  const std::string path = dir.file("pano.jpg").string();
  std::ofstream(path) << "pixels";
  // Access time 1000 and modification time 2000 are both long past, so a change to either one
  // shows.
  const struct timespec old_times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  ASSERT_TRUE(commands::touch_file_modified_now(path));
  struct stat st {};
  // The times are read before the content, because reading the file could itself move the access
  // time.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000);
  EXPECT_GT(st.st_mtim.tv_sec, 2000);
  EXPECT_EQ(read_text(path), "pixels");
  EXPECT_FALSE(commands::touch_file_modified_now(dir.file("missing").string()));
}

TEST_F(CommandsTest, RevealingALibraryPhotoShowsItsFile) {
  const std::string photo = add_jpeg("pano.jpg");
  const std::string log = dir.file("opener.log").string();
  auto opener = shell::make_logging_opener(log);
  ASSERT_TRUE(commands::app_reveal_file(*opener, state, photo));
  // The logged path is the resolved one, so links in the temporary folder's path must be resolved
  // here too.
  EXPECT_EQ(read_text(log), "reveal\t" + fs::canonical(folder() / "pano.jpg").string() + "\n");
  EXPECT_EQ(commands::app_reveal_file(*opener, state, "unknown").error(), "The selected photo is unavailable");
}

}  // namespace saved_files_cases
