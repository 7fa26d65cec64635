#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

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

// What the callback reaches may hold the watcher's last owner: a root that
// vanishes while the program ends drops the watcher on its own thread. The
// thread then ends by itself and frees the callback with the rest.
TEST(FolderWatcher, MayBeDroppedByItsOwnCallback) {
  struct Owner {
    std::mutex mutex;
    std::unique_ptr<FolderWatcher> watcher;
  };
  auto owner = std::make_shared<Owner>();
  auto capture = std::make_shared<int>(0);
  const std::weak_ptr<int> freed = capture;
  auto dir = std::make_unique<TempDir>();
  auto watcher = FolderWatcher::start(dir->path, [owner, capture](const FolderWatchNotice&) {
    std::unique_ptr<FolderWatcher> dropped;
    std::lock_guard lock(owner->mutex);
    dropped = std::move(owner->watcher);
  });
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  {
    std::lock_guard lock(owner->mutex);
    owner->watcher = std::move(*watcher);
  }
  capture.reset();
  dir.reset();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!freed.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(freed.expired()) << "the watcher's thread never ended";
  std::lock_guard lock(owner->mutex);
  EXPECT_EQ(owner->watcher, nullptr);
}

// A watched home folder holds the program's own folders: the one there from
// the start and the one made later are both left unwatched, and the making
// of one is no change of the library.
TEST(FolderWatcher, LeavesTheProgramsOwnFoldersUnwatched) {
  TempDir home;
  const fs::path data = home.path / ".local/share/app.lumivora.desktop";
  const fs::path cache = home.path / ".cache/app.lumivora.desktop";
  fs::create_directories(data);
  fs::create_directories(home.path / ".cache");
  ::setenv("XDG_DATA_HOME", (home.path / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path / ".cache").c_str(), 1);
  Recorder recorder;
  auto watcher = FolderWatcher::start(home.path, recorder.callback());
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  // One queue holds every watch's events: once a later write's event is in,
  // the watcher has handled the folder made before it.
  fs::create_directories(cache);
  std::ofstream(home.path / "first.jpg") << "x";
  ASSERT_TRUE(recorder.wait_for_path((home.path / "first.jpg").string()));
  std::ofstream(cache / "thumb.jpg") << "x";
  std::ofstream(data / "library.sqlite3") << "x";
  std::ofstream(home.path / "photo.jpg") << "x";
  ASSERT_TRUE(recorder.wait_for_path((home.path / "photo.jpg").string()));
  watcher->reset();
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CACHE_HOME");
  for (const auto& path : recorder.paths) {
    EXPECT_FALSE(path.starts_with(cache.string())) << path;
    EXPECT_FALSE(path.starts_with(data.string())) << path;
  }
}

}  // namespace folder_watcher_cases
