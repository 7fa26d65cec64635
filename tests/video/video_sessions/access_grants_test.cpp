// The source-path registry: each registration checks the kind of location,
// replaces the key's path, and a failed re-registration forgets the old one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_state/access_grants.h"
#include "test_support.h"

namespace access_grants_cases {

using namespace lumivora::app_state;
namespace fs = std::filesystem;

namespace {

// Answers an empty text for success, so one comparison covers both the outcome and the exact
// message.
template <class E>
std::string error_of(const E& e) {
  return e ? "" : e.error().message();
}

// The lambda returns by value, so the map is copied out of the shared state and the assertions
// read a snapshot.
TextMap<fs::path> entries(NativeState& state) {
  return *state.access_grants.with([](auto& g) { return g; });
}

}  // namespace

// The message follows the kind asked for, not what was found: a file registered as a folder is
// reported as an unavailable library folder.
TEST(SourcePathRegistry, RegistersOnlyWhatExistsAsTheKindNamed) {
  lumivora::video::testing::TempDir dir;
  const std::string folder = (dir / "roots").string(), file = (dir / "clip.mp4").string();
  fs::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // registered.
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    SourceKind kind;
    std::string error;
  } cases[] = {
      {folder, SourceKind::folder, ""},
      {file, SourceKind::file, ""},
      {file, SourceKind::folder, "The library folder is unavailable"},
      {folder, SourceKind::file, "The selected photo is unavailable"},
      {(dir / "missing").string(), SourceKind::folder, "The library folder is unavailable"},
      {(dir / "missing.mp4").string(), SourceKind::file, "The selected photo is unavailable"},
  };
  for (const auto& c : cases) {
    // A fresh state per case, so the entry count of 1 or 0 comes from this registration alone.
    NativeState state;
    auto registered = register_source_path(state, "key", c.path, c.kind);
    EXPECT_EQ(registered ? "" : registered.error().message(), c.error) << c.path;
    EXPECT_EQ(entries(state).size(), c.error.empty() ? 1u : 0u) << c.path;
  }
}

// One state runs through the whole test, so the order of the steps matters: root must be gone
// before the photo steps, or the checks for an empty map would fail.
TEST(SourcePathRegistry, ReplacesForgetsAndClears) {
  lumivora::video::testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  NativeState state;
  ASSERT_TRUE(register_root_folder_path(state, "root", (dir / "a").string()));
  ASSERT_TRUE(register_root_folder_path(state, "root", (dir / "b").string()));
  EXPECT_EQ(entries(state).at("root"), dir / "b") << "the second path replaces the first";

  fs::remove(dir / "b");
  EXPECT_EQ(error_of(register_root_folder_path(state, "root", (dir / "b").string())),
            "The library folder is unavailable");
  EXPECT_FALSE(entries(state).contains("root")) << "a deleted root leaves no entry";

  std::ofstream(dir / "photo.jpg") << "x";
  EXPECT_EQ(
      register_source_path_at_startup(state, "photo", (dir / "photo.jpg").string(), SourceKind::file).value_or(""),
      (dir / "photo.jpg").string());
  // The key held a good path until here; the failed call drops it, which leaves the map empty.
  EXPECT_EQ(error_of(register_standalone_file_path(state, "photo", (dir / "gone.jpg").string())),
            "The selected photo is unavailable");
  EXPECT_TRUE(entries(state).empty());

  ASSERT_TRUE(register_standalone_file_path(state, "photo", (dir / "photo.jpg").string()));
  // An unknown key is ignored, and the one entry stays for the clear below.
  unregister_source_path(state, "never-registered");
  EXPECT_EQ(entries(state).size(), 1u);
  clear_source_paths(state);
  EXPECT_TRUE(entries(state).empty());
}

}  // namespace access_grants_cases
