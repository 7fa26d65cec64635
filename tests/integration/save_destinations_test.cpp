// Every save that asks the user where to write, answered through the dialog
// hook with each file the program keeps or reads: library photos (however
// spelled or linked), an export's own source, files open in the program and
// the program's own data and cache folders. Each is refused before anything
// is written, and each file stays the one it was.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge.h"
#include "fixtures.h"
#include "insp_fixture.h"

namespace lumivora::testing::save_destinations {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The refusals are compared in full, so a change to the program's wording has to be repeated here.
// Which one applies depends on the command as well as the path: pano.jpg is the original for an
// edited export but just a library photo for a snapshot.
constexpr const char* kOriginal = "Export cannot overwrite the original photo";
constexpr const char* kLibrary = "That file is in your Lumivora library. Choose another name.";
constexpr const char* kProgram = "Lumivora keeps its own data in that folder. Choose another folder.";
constexpr const char* kOpen = "That file is open in Lumivora. Choose another name.";
constexpr const char* kTooLong = "That file name is too long. Choose a shorter name.";

// A file that cannot be opened reads as an empty string, so callers that compare contents must
// know that the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tells a replaced file from an untouched one: renaming a new file over a path changes the inode
// even if the bytes are equal. Symbolic links are followed, and 0 stands for a path that cannot be
// read.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string png_data_url(const TempDir& home) {
  // Written beside the library folder, not in it, so it does not become a library photo.
  const std::string path = home.path() + "/view.png";
  photo_engine_test::write_png(path, photo_engine_test::solid(8, 4, 200, 100, 50));
  const std::string bytes = slurp(path);
  // The length from libsodium includes the terminating NUL: 3 bytes need 4 characters and the NUL,
  // so 5. A shorter buffer would make sodium_bin2base64 abort.
  std::string base64(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  base64.resize(base64.size() - 1);  // the terminating NUL
  return "data:image/png;base64," + base64;
}

class SaveDestinations : public ::testing::Test {
 protected:
  // The order matters: pictures before the scan, the scan before the photo ids, the committed edit
  // before the session that the exports use.
  void SetUp() override {
    fs::create_directories(library);
    photo_engine_test::write_jpeg(library + "/pano.jpg", photo_engine_test::solid(512, 256, 90, 120, 150));
    photo_engine_test::write_jpeg(library + "/other.jpg", photo_engine_test::solid(64, 32, 10, 20, 30));
    insp_fixture::write_insp(library + "/IMG_0001.insp", insp_fixture::InspOptions{.lenses = {.tile = 160}});
    // Queued before library_add_root, whose folder picker takes it.
    bridge.answer_dialog(library);
    const std::string root = field(bridge.ok("library_add_root", json::Value::object()), "id");
    // Goes on until one event carries both scanComplete and this root's id; other changes are
    // skipped. If no event comes for 60 seconds the loop simply ends, and the count of ids below
    // reports the failure.
    while (auto changed = bridge.events().next("library:changed", 60s))
      if (changed->find("scanComplete") != std::string::npos && changed->find(root) != std::string::npos) break;
    const json::Value page = bridge.ok("photo_list", object({{"query", json::Value::object()}}));
    for (const auto& item : page.find("items")->as_array()) ids[field(item, "fileName")] = field(item, "id");
    // Checked before any lookup, because ids[...] on a missing name would quietly insert an empty
    // id.
    ASSERT_EQ(ids.size(), 3u);

    // An edit saved on the panorama (for the batch export), and a session open on it.
    const json::Value first = bridge.ok("photo_edit_begin", object({{"photoId", ids["pano.jpg"]}}));
    // Works on a copy of the document; the exposure of 0.5 gives the commit a real change to save.
    json::Value brighter = *first.find("document");
    brighter["tone"]["adjustments"]["exposure"] = 0.5;
    bridge.ok("photo_edit_commit",
              object({{"sessionId", field(first, "id")}, {"document", brighter}, {"interaction", json::Value()}}));
    // Begun after the commit, and the session that edited_export() refers to.
    const json::Value session = bridge.ok("photo_edit_begin", object({{"photoId", ids["pano.jpg"]}}));
    session_id = field(session, "id");
    document = *session.find("document");

    // A video outside the library, chosen and opened.
    fs::create_directories(fs::path(clip).parent_path());
    // One second at 10 frames a second, so 10 small frames. Input comes from /dev/null so that
    // ffmpeg cannot read the test's own standard input, and the quotes keep the path one shell
    // word.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=256x128:rate=10:duration=1 -c:v libx264 "
        "-pix_fmt yuv420p '" +
        clip + "' </dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    bridge.answer_dialog(clip);
    bridge.ok("video_choose", json::Value::object());
    bridge.ok("video_open", object({{"path", clip}}));
  }

  // Usable once SetUp has filled session_id and document. The refused exports and the final
  // accepted one share these arguments, so the destination alone decides the outcome.
  json::Value edited_export() const {
    return object({{"input", object({{"sessionId", session_id},
                                     {"document", document},
                                     {"format", "jpeg"},
                                     {"suggestedFileName", "pano-edited.jpg"}})}});
  }

  // Must stay ahead of bridge and the paths, which are initialised from it. Members are destroyed
  // in reverse, so the bridge goes before the folder is removed.
  TempDir home;
  Bridge bridge{home};
  std::string library = home.path() + "/Library";
  std::string data = home.path() + "/data/app.lumivora.desktop";
  std::string cache = home.path() + "/cache/app.lumivora.desktop";
  std::string clip = home.path() + "/Videos/walk.mp4";
  std::map<std::string, std::string> ids;
  std::string session_id;
  json::Value document;
};

TEST_F(SaveDestinations, EverySaveRefusesWhatTheProgramKeepsBeforeWriting) {
  const std::string catalog = data + "/library.sqlite3";
  const std::string other = library + "/other.jpg";
  const std::string elsewhere = home.path() + "/Elsewhere";
  fs::create_directories(elsewhere);
  // The same inode under a name outside the library: comparing paths cannot recognise it, the
  // file's identity has to be checked.
  fs::create_hard_link(other, elsewhere + "/other-link.jpg");
  // A folder link, so a path that does not mention the data folder still ends up in it.
  fs::create_directory_symlink(data, home.path() + "/DataLink");
  // Created up front so that the overlong name has an existing parent, and so that its emptiness
  // can be checked afterwards.
  fs::create_directories(home.path() + "/Exports");

  const json::Value edited = edited_export();
  const json::Value panorama = object({{"photoId", ids["IMG_0001.insp"]}});
  const json::Value snapshot = object(
      {{"input", object({{"dataUrl", png_data_url(home)}, {"suggestedFileName", "view.png"}, {"format", "png"}})}});
  const json::Value video = object({{"suggestedFileName", "walk.mp4"}});
  const json::Value exposures = object({{"photoIds", json::Value::array()}});
  json::Value one_exposure = exposures;
  one_exposure["photoIds"].push_back(ids["IMG_0001.insp"]);
  json::Value batch = object({{"input", object({{"photoIds", json::Value::array()}})}});
  batch["input"]["photoIds"].push_back(ids["pano.jpg"]);

  struct Case {
    std::string command;
    json::Value args;
    std::string destination;
    std::string message;
  };
  // The destinations reach the same files by different routes: directly, through a hard link,
  // through a folder link, and through "/./../Library/", which resolves back to the library. The
  // overlong name has 300 + 4 = 304 characters, above the usual Linux limit of 255 bytes.
  const Case cases[] = {
      {"photo_edit_export", edited, library + "/pano.jpg", kOriginal},
      {"photo_edit_export", edited, other, kLibrary},
      {"photo_edit_export", edited, elsewhere + "/other-link.jpg", kLibrary},
      {"photo_edit_export", edited, library + "/./../Library/other.jpg", kLibrary},
      {"photo_edit_export", edited, catalog, kProgram},
      {"photo_edit_export", edited, home.path() + "/DataLink/library.sqlite3", kProgram},
      {"photo_edit_export", edited, cache + "/photos/new.jpg", kProgram},
      {"photo_edit_export", edited, clip, kOpen},
      {"photo_edit_export", edited, home.path() + "/Exports/" + std::string(300, 'n') + ".jpg", kTooLong},
      {"photo_export_panorama", panorama, library + "/IMG_0001.insp", kOriginal},
      {"photo_export_panorama", panorama, other, kLibrary},
      {"photo_export_panorama", panorama, catalog, kProgram},
      {"snapshot_save", snapshot, library + "/pano.jpg", kLibrary},
      {"snapshot_save", snapshot, catalog + "-wal", kProgram},
      {"snapshot_save", snapshot, clip, kOpen},
      {"video_export_choose", video, clip, kOpen},
      {"video_export_choose", video, other, kLibrary},
      {"video_export_choose", video, catalog, kProgram},
      // Folder pickers write new files only; a program folder would have its housekeeping delete them.
      {"photo_export_panoramas", one_exposure, data, kProgram},
      {"photo_export_panoramas", one_exposure, home.path() + "/DataLink", kProgram},
      {"photo_batch_export_start", batch, cache, kProgram},
  };

  // Taken before the first save, keyed by path, so a destination used by several cases is held
  // once. Folders and paths without a file are left out; the error_code overload is needed because
  // the overlong name would make the other one throw.
  std::map<std::string, std::pair<ino_t, std::string>> kept;
  for (const auto& c : cases)
    if (std::error_code ec; fs::is_regular_file(c.destination, ec))
      kept[c.destination] = {inode_of(c.destination), slurp(c.destination)};
  const ino_t catalog_inode = inode_of(catalog);

  // One answer per command keeps the queue in step: an answer left unread would be taken by the
  // next case's dialog.
  for (const auto& c : cases) {
    bridge.answer_dialog(c.destination);
    EXPECT_EQ(bridge.refused(c.command, c.args), c.message) << c.command << " over " << c.destination;
  }

  for (const auto& [path, was] : kept) {
    EXPECT_EQ(inode_of(path), was.first) << path << " was replaced";
    if (!path.starts_with(data)) {
      EXPECT_EQ(slurp(path), was.second) << path;
    }
  }
  EXPECT_EQ(inode_of(catalog), catalog_inode);
  EXPECT_FALSE(fs::exists(cache + "/photos/new.jpg"));
  // Has to run before the accepted export below, which writes into this folder.
  EXPECT_TRUE(fs::is_empty(home.path() + "/Exports"));
  // Looks for leftover .exporting files in subfolders too, since a refusal must come before any
  // writing starts.
  for (const auto& folder : {data, cache, library})
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".exporting")) << entry.path();

  // A destination of the user's own is written as before.
  const std::string fine = home.path() + "/Exports/pano-edited.jpg";
  // Reuses the session after all the refusals, which shows that they did not end it. The answer is
  // the chosen path, and the picture keeps the panorama's width of 512.
  bridge.answer_dialog(fine);
  EXPECT_EQ(bridge.ok("photo_edit_export", edited).as_string(), fine);
  EXPECT_EQ(photo_engine_test::read_jpeg(fine).width, 512u);
}

}  // namespace
}  // namespace lumivora::testing::save_destinations
