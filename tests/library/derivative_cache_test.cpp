/*
 * Covers the files of a derivative cache: how a photo's format and a cached file's name are
 * derived, how the folder is pruned to a size, and how accesses are recorded. Pruning goes by
 * access time, so the recorded accesses decide which files last. They are collected in a batch
 * shared by the whole process and written to the files later. Tests that depend on an access still
 * waiting therefore call write_recorded_cache_accesses first, to start from a batch just written.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "library/derivative_cache.h"

namespace derivative_cache_cases {

using namespace lumivora::library;
namespace fs = std::filesystem;

// Only the extension of the last path component counts, so the dot in `/dir.jpg/file` gives no
// format. Both `jpg` and `jpeg` map to "jpeg". The byte 0xFF cannot occur in UTF-8, and an
// extension holding it has no format.
TEST(PhotoFormat, ByExtensionInAnyCase) {
  struct Case {
    const char* path;
    std::optional<std::string> format;
  };
  for (auto c : {Case{"/a/b.JPG", "jpeg"}, Case{"x.Jpeg", "jpeg"}, Case{"p.INSP", "insp"}, Case{"p.heif", "heif"},
                 Case{"p.webp", "webp"}, Case{"p.tif", std::nullopt}, Case{"noext", std::nullopt},
                 Case{"dot.", std::nullopt}, Case{"/dir.jpg/file", std::nullopt}, Case{"bad.\xFFjpg", std::nullopt}})
    EXPECT_EQ(photo_format_from_path(c.path), c.format) << c.path;
}

TEST(DerivativeCacheKey, HashesInputWithTheEngineIdentifier) {
  // sha256("F" + "wic-direct2d-auto-v1"), first 16 hex digits.
  const std::string key = derivative_cache_key("P", "F", "thumbnail");
  // The digits are written out because they are part of the file name: if the hashed input
  // changed, files already in a cache would no longer be found under their keys.
  EXPECT_EQ(key, "P-thumbnail-f8f227fd15b8b92d.jpg");
  const std::string other = derivative_cache_key("P", "G", "thumbnail");
  EXPECT_NE(key, other);
  // The first 12 characters are `P-thumbnail-`, so a different fingerprint changes only the
  // digits.
  EXPECT_EQ(key.substr(0, 12), other.substr(0, 12));
  EXPECT_EQ(derivative_cache_key("P", "F", "thumbnail"), key);
}

TEST(EditedDerivativeCacheKey, RevisionsGiveDifferentDigits) {
  auto r12 = edited_derivative_cache_key("P", "fp", 12, "wic-direct2d-auto-v1", "display-proxy", "jpg");
  auto r13 = edited_derivative_cache_key("P", "fp", 13, "wic-direct2d-auto-v1", "display-proxy", "jpg");
  EXPECT_TRUE(r12.starts_with("P-edit-r12-display-proxy-"));
  EXPECT_TRUE(r12.ends_with(".jpg"));
  // The last 20 characters are 16 digits and `.jpg`. Comparing only these shows that the revision
  // enters the hash, since r12 and r13 in the readable part would make the full names differ
  // anyway.
  EXPECT_NE(r12.substr(r12.size() - 20), r13.substr(r13.size() - 20));
}

TEST(TemporaryNames, AreHiddenSiblingsWithAFreshUuid) {
  auto a = render_temporary_path("/cache/photos/key.jpg").value();
  auto b = render_temporary_path("/cache/photos/key.jpg").value();
  EXPECT_TRUE(a.starts_with("/cache/photos/.key.jpg."));
  EXPECT_TRUE(a.ends_with(".tmp"));
  // The name adds 32 characters, a UUID without its hyphens, and the 4 of `.tmp`.
  EXPECT_EQ(a.size(), std::string("/cache/photos/.key.jpg.").size() + 32 + 4);
  EXPECT_NE(a, b);
  // A path that ends in a slash has no file name to build on, so it is refused.
  EXPECT_FALSE(render_temporary_path("/cache/photos/"));
}

namespace {
// A folder that exists as long as the object. The process id and the counter give each one its own
// path, so two in one test, or two test processes at once, do not share files.
struct CacheFolder {
  inline static int counter = 0;
  fs::path path =
      fs::temp_directory_path() / ("lumivora-prune-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  CacheFolder() { fs::create_directories(path); }
  ~CacheFolder() { fs::remove_all(path); }
  // Creates or overwrites a file and then sets its access time in seconds. The time has to be set
  // after the write, as a new file starts with the current time; UTIME_OMIT leaves the
  // modification time alone.
  void file(const std::string& name, std::size_t size, long atime) {
    std::ofstream(path / name, std::ios::binary) << std::string(size, 'x');
    struct timespec times[2] = {{atime, 0}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, (path / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
};
}  // namespace

TEST(PruneCacheDir, DeletesTheLeastRecentlyAccessedFirst) {
  CacheFolder cache;
  // f0 gets the newest access time, 1090, and f9 the oldest, 1000. Of 10 MB, five files must go to
  // reach the 5 MB limit, and pruning stops as soon as the total equals it.
  for (int i = 0; i < 10; ++i) cache.file("f" + std::to_string(i), 1'000'000, 1000 + (9 - i) * 10);
  auto deleted = prune_cache_dir(cache.path, 5'000'000, std::nullopt).value();
  EXPECT_EQ(deleted, (std::vector<std::string>{"f9", "f8", "f7", "f6", "f5"}));

  CacheFolder again;
  for (int i = 0; i < 10; ++i) again.file("f" + std::to_string(i), 1'000'000, 1000 + (9 - i) * 10);
  // The protected f7 is passed over but still counts towards the total, so f4 has to go in its
  // place.
  auto kept = prune_cache_dir(again.path, 5'000'000, std::string("f7")).value();
  EXPECT_EQ(kept, (std::vector<std::string>{"f9", "f8", "f6", "f5", "f4"}));
}

TEST(PruneCacheDir, LeavesTemporariesFoldersAndLinksAlone) {
  CacheFolder cache;
  cache.file(".render.jpg.abc.tmp", 5000, 1);
  cache.file("visible.tmp", 100, 2);
  cache.file("keep.jpg", 100, 3);
  fs::create_directories(cache.path / "sub");
  fs::create_symlink(cache.path / "keep.jpg", cache.path / "link.jpg");
  // With a limit of 0, whatever may be deleted is deleted. `visible.tmp` goes, so the suffix alone
  // does not protect a file; the hidden temporary stays, as do the folder, the link and the named
  // `keep.jpg`.
  auto deleted = prune_cache_dir(cache.path, 0, std::string("keep.jpg")).value();
  EXPECT_EQ(deleted, std::vector<std::string>{"visible.tmp"});
  EXPECT_TRUE(fs::exists(cache.path / ".render.jpg.abc.tmp"));
  EXPECT_TRUE(fs::exists(cache.path / "sub"));
  EXPECT_TRUE(fs::is_symlink(cache.path / "link.jpg"));
  // A folder that does not exist is an empty result, not an error.
  EXPECT_TRUE(prune_cache_dir(cache.path / "missing", 0, std::nullopt).value().empty());
}

TEST(PruneCacheDir, RecordedAccessKeepsAFileLonger) {
  CacheFolder cache;
  cache.file("a", 10, 100);
  cache.file("b", 10, 200);
  record_cache_access((cache.path / "a").string());
  // By the times on disk a, at 100, would go first. The recorded access makes it the newer one, so
  // b is deleted, and the 10 bytes left fit the limit.
  EXPECT_EQ(prune_cache_dir(cache.path, 10, std::nullopt).value(), std::vector<std::string>{"b"});
}

namespace {
// Gives -1 when the file cannot be read, a value that fails each comparison made with it below.
long accessed_second(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_atim.tv_sec : -1;
}
}  // namespace

TEST(RecordCacheAccess, WritesTheTimeWithALaterBatchNotAtTheRead) {
  CacheFolder cache;
  cache.file("a", 10, 100);
  write_recorded_cache_accesses();  // the batch just written: the next one is seconds away
  record_cache_access((cache.path / "a").string());
  EXPECT_EQ(accessed_second(cache.path / "a"), 100);
  write_recorded_cache_accesses();
  // The 60 seconds are slack for a slow run; the old time of 100 is far outside them.
  EXPECT_GE(accessed_second(cache.path / "a"), ::time(nullptr) - 60);
}

TEST(RecordCacheAccess, KeepsANewerTimeTheFileGotMeanwhile) {
  CacheFolder cache;
  cache.file("a", 10, 100);
  record_cache_access((cache.path / "a").string());
  const long later = ::time(nullptr) + 3600;
  // The new file's access time lies an hour ahead of the recorded one, so writing the batch must
  // not move it back.
  cache.file("a", 20, later);  // made again after the access was recorded
  write_recorded_cache_accesses();
  EXPECT_EQ(accessed_second(cache.path / "a"), later);
}

TEST(RecordCacheAccess, ADueBatchIsLeftToOneCallerToWriteElsewhere) {
  CacheFolder cache;
  cache.file("a", 10, 100);
  write_recorded_cache_accesses();
  ASSERT_FALSE(record_cache_access_later((cache.path / "a").string()));
  // Files enough for a batch to fall due: it is answered once, and nothing is written yet.
  bool due = false;
  // The answer true means that a batch has fallen due and the caller is to write it. Each path is
  // different so that the batch grows, and the bound ends the loop if none ever falls due. These
  // files are never created, yet the later write must still reach a.
  for (int i = 0; i < 100000 && !due; ++i) due = record_cache_access_later((cache.path / std::to_string(i)).string());
  ASSERT_TRUE(due);
  EXPECT_FALSE(record_cache_access_later((cache.path / "more").string()));
  EXPECT_EQ(accessed_second(cache.path / "a"), 100);
  write_recorded_cache_accesses();
  EXPECT_GE(accessed_second(cache.path / "a"), ::time(nullptr) - 60);
}

TEST(RecordCacheAccess, WritesWhatWaitsAtExit) {
  CacheFolder cache;
  cache.file("a", 10, 100);
  const std::string path = (cache.path / "a").string();
  // The statement runs in a child process. std::exit runs the process's exit handlers but not the
  // destructors of local objects, so the child writes its waiting access and leaves the folder in
  // place for the check that follows. Exit code 0 also confirms that nothing had been written
  // before the exit.
  EXPECT_EXIT(
      {
        write_recorded_cache_accesses();
        record_cache_access(path);
        std::exit(accessed_second(path) == 100 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_GE(accessed_second(cache.path / "a"), ::time(nullptr) - 60);
}

}  // namespace derivative_cache_cases
