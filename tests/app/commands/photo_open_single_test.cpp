// Single photo files opened from outside the library list.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/library_roots.h"
#include "catalog/lookups.h"
#include "commands/photo_commands.h"
#include "commands_fixture.h"

namespace photo_open_single_cases {

using namespace lumivora;
using commands_test::CommandsTest;
namespace fs = std::filesystem;

namespace {

struct Opened {
  std::string id;
  std::string root_id;
  std::string relative_path;
};

class OpenSingleTest : public CommandsTest {
 protected:
  // Runs the command and keeps the three fields the tests compare. A refusal is passed on as it
  // is; an answer has to carry all three keys, because the results of find are dereferenced.
  lumivora::Outcome<Opened> open(const fs::path& path) {
    auto answer = commands::photo_open_single(host(), state, path.string());
    if (!answer) return std::unexpected(answer.error());
    auto value = json::parse_json(*answer);
    EXPECT_TRUE(value);
    return Opened{value->find("id")->as_string(), value->find("rootId")->as_string(),
                  value->find("relativePath")->as_string()};
  }
  // Collects whole payloads, not bare ids, so tests search them for the root. Earlier events are
  // still in the recorder, so the counts add up over a test.
  std::vector<std::string> opened_events() {
    std::vector<std::string> roots;
    for (const auto& e : recorder.events())
      if (e.name == "library:changed" && e.payload.find("singlePhotoOpened") != std::string::npos)
        roots.push_back(e.payload);
    return roots;
  }
  // If the registry cannot be read, 999 stands in, a size far from what these tests register.
  std::size_t registry_size() {
    return state->access_grants.with([](auto& map) { return map.size(); }).value_or(999);
  }
  fs::path outside(const std::string& name) {
    fs::create_directories(dir.file("elsewhere"));
    const fs::path path = dir.file("elsewhere") / name;
    photo_engine_test::write_jpeg(path, photo_engine_test::solid(800, 400, 10, 120, 60));
    return path;
  }
};

TEST_F(OpenSingleTest, AFileInsideALibraryFolderIsImportedIntoThatRoot) {
  fs::create_directories(folder() / "trip");
  photo_engine_test::write_jpeg(folder() / "trip" / "pano.jpg", photo_engine_test::solid(1024, 512, 1, 2, 3));
  // The detour through ".." must not reach the catalog: the stored relative path is the plain
  // trip/pano.jpg.
  auto opened = open(folder() / "trip" / ".." / "trip" / "pano.jpg");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->root_id, root_id);
  EXPECT_EQ(opened->relative_path, "trip/pano.jpg");
  ASSERT_EQ(opened_events().size(), 1u);
  EXPECT_NE(opened_events()[0].find(root_id), std::string::npos);
}

TEST_F(OpenSingleTest, AnOutsideFileIsTransientFirstAndFoundAgainTheSecondTime) {
  // Taken as a baseline because the fixture may have registered folders of its own; the checks
  // below count differences.
  const std::size_t registered = registry_size();
  const fs::path file = outside("view.jpg");
  auto first = open(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->root_id, "others");
  // The photo's own id leads the relative path, so two outside files called view.jpg do not
  // collide in the Others root.
  EXPECT_EQ(first->relative_path, first->id + "/view.jpg");
  // The first opening is not announced as a library change; the second, which finds the photo
  // already there, is.
  EXPECT_TRUE(opened_events().empty());
  EXPECT_EQ(registry_size(), registered + 1);

  auto second = open(file);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->id, first->id);
  ASSERT_EQ(opened_events().size(), 1u);
  EXPECT_NE(opened_events()[0].find("\"others\""), std::string::npos);
  EXPECT_EQ(registry_size(), registered + 1);
}

TEST_F(OpenSingleTest, AFileOfAnUnavailableRootBecomesAStandalonePhoto) {
  photo_engine_test::write_jpeg(folder() / "pano.jpg", photo_engine_test::solid(1024, 512, 1, 2, 3));
  // The file stays readable on disk. Only the root is marked unavailable, which is enough to keep
  // the photo out of it.
  ASSERT_TRUE(catalog::set_library_root_availability(catalog(), root_id, false));
  auto opened = open(folder() / "pano.jpg");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->root_id, "others");
}

TEST_F(OpenSingleTest, RefusalsLeaveNoRegistryEntryBehind) {
  const std::size_t registered = registry_size();
  // A folder whose name ends in .jpg gets past a check of the extension, so the refusal has to
  // come from looking at the disk.
  fs::create_directories(dir.file("a folder.jpg"));
  struct Case {
    std::string path, message;
  } cases[] = {
      {"", "Choose one photo to open"},
      {"relative/view.jpg", "The photo path must be absolute"},
      {dir.file("missing.jpg").string(), "The selected photo is unavailable"},
      {dir.file("a folder.jpg").string(), "The selected photo is unavailable"},
  };
  for (const auto& c : cases) {
    auto answer = commands::photo_open_single(host(), state, c.path);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_TRUE(answer.error().message().starts_with(c.message)) << c.path << ": " << answer.error();
  }
  // A damaged picture fails in the import; the transient photo it began is gone again.
  std::ofstream(dir.file("broken.jpg")) << "not a jpeg";
  auto broken = commands::photo_open_single(host(), state, dir.file("broken.jpg").string());
  EXPECT_FALSE(broken);
  EXPECT_EQ(registry_size(), registered);
  auto others = catalog::list_library_roots(catalog());
  ASSERT_TRUE(others);
  for (const auto& root : *others)
    if (root.id == "others") {
      // A row left in the catalog would show here even if the registry had been cleaned up.
      EXPECT_EQ(root.photo_count, 0u);
    }
}

}  // namespace

}  // namespace photo_open_single_cases
