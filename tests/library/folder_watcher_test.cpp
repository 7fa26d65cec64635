#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "library/folder_watcher.h"

namespace folder_watcher_cases {

using namespace lumivora::library;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects notices from the watcher thread so the test can wait for one.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> paths;
  std::vector<std::string> errors;

  FolderWatcher::Callback callback() {
    return [this](const FolderWatchNotice& notice) {
      std::lock_guard lock(mutex);
      if (auto* change = std::get_if<FolderChange>(&notice))
        paths.insert(paths.end(), change->paths.begin(), change->paths.end());
      else errors.push_back(std::get<FolderWatchError>(notice).message);
      changed.notify_all();
    };
  }
  bool wait_for_path(const std::string& path) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return std::find(paths.begin(), paths.end(), path) != paths.end(); });
  }
  bool wait_for_error() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return !errors.empty(); });
  }
};

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("lumivora-watch-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(FolderWatcher, SeesChangesInNewAndExistingSubfolders) {
  TempDir dir;
  fs::create_directories(dir.path / "old");
  Recorder recorder;
  auto watcher = FolderWatcher::start(dir.path, recorder.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error();

  std::ofstream(dir.path / "old" / "a.jpg") << "x";
  EXPECT_TRUE(recorder.wait_for_path((dir.path / "old" / "a.jpg").string()));

  fs::create_directories(dir.path / "new" / "deep");
  // Give the watcher a moment to add the new folders, then write below them.
  std::this_thread::sleep_for(200ms);
  std::ofstream(dir.path / "new" / "deep" / "b.jpg") << "x";
  EXPECT_TRUE(recorder.wait_for_path((dir.path / "new" / "deep" / "b.jpg").string()));

  fs::rename(dir.path / "old", dir.path / "renamed");
  std::this_thread::sleep_for(100ms);
  std::ofstream(dir.path / "renamed" / "c.jpg") << "x";
  EXPECT_TRUE(recorder.wait_for_path((dir.path / "renamed" / "c.jpg").string()));
}

TEST(FolderWatcher, ReportsAVanishedRootAndRefusesAMissingFolder) {
  Recorder recorder;
  EXPECT_FALSE(FolderWatcher::start("/no/such/folder", recorder.callback()).has_value());
  auto dir = std::make_unique<TempDir>();
  auto watcher = FolderWatcher::start(dir->path, recorder.callback());
  ASSERT_TRUE(watcher.has_value());
  dir.reset();
  EXPECT_TRUE(recorder.wait_for_error());
}

}  // namespace folder_watcher_cases
