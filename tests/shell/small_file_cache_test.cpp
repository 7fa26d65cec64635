// Kept file bytes are answered only while the file is the one they were read
// from: every way a file changes or goes makes the next read see it. The
// bound holds whatever is read, and the file used last stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell/small_file_cache.h"

namespace lumivora::shell::small_file_cache_cases {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cases read real files through SmallFileCache and compare the addresses of the returned
// bytes: the same address means the answer came from memory, another one that the file was read
// again. Folder holds a case's files, and its settled() backdates them, because a file changed
// within the last second is not kept. Each change is applied only after two reads have shown that
// the old bytes are kept.
struct Folder {
  fs::path dir;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "lumivora-file-cache-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(dir); }

  // A file written an hour ago, as a thumbnail made earlier is.
  std::string settled(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    // Only the modification time moves back. The system sets the status change time itself, and
    // that one stays at now.
    fs::last_write_time(path, fs::last_write_time(path) - 1h);
    return path.string();
  }
};

void write_in_place(const std::string& path, const std::string& bytes) {
  // Opening for both reading and writing does not truncate, so the same file keeps its length when
  // eight bytes replace eight.
  std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes;
}

TEST(SmallFileCache, KeptBytesAreNeverAnsweredOnceTheFileHasChangedOrGone) {
  struct Change {
    const char* name;
    std::function<void(const Folder&, const std::string& path)> apply;
    const char* expected;  // nullptr: nothing is answered
  };
  // The original is eight A's and the rewritten or replaced contents are eight bytes too, so size
  // alone does not give those changes away.
  const std::vector<Change> changes = {
      {"rewritten in place, same length", [](const Folder&, const std::string& p) { write_in_place(p, "BBBBBBBB"); },
       "BBBBBBBB"},
      {"rewritten, its old time put back",
       [](const Folder&, const std::string& p) {
         const auto time = fs::last_write_time(p);
         write_in_place(p, "CCCCCCCC");
         // Size and modification time now match the kept ones. Setting the time moves the status
         // change time forward, and that is the trace left to notice.
         fs::last_write_time(p, time);
       },
       "CCCCCCCC"},
      {"replaced by a rename",
       [](const Folder& f, const std::string& p) { fs::rename(f.settled("new.jpg", "DDDDDDDD"), p); }, "DDDDDDDD"},
      {"shortened", [](const Folder&, const std::string& p) { fs::resize_file(p, 3); }, "AAA"},
      {"removed", [](const Folder&, const std::string& p) { fs::remove(p); }, nullptr},
      {"made a link",
       [](const Folder& f, const std::string& p) {
         // The name must be free before a link can take it. The link's target is a readable file,
         // so getting no answer shows that the link itself is refused.
         fs::remove(p);
         fs::create_symlink(f.settled("other.jpg", "EEEEEEEE"), p);
       },
       nullptr},
      {"made unreadable", [](const Folder&, const std::string& p) { ::chmod(p.c_str(), 0); }, nullptr},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    // A new folder and cache for each change, so kept_bytes counts this one file alone.
    Folder folder;
    SmallFileCache cache;
    const std::string path = folder.settled("thumb.jpg", "AAAAAAAA");
    const auto first = cache.read(path, 1024);
    ASSERT_TRUE(first);
    EXPECT_EQ(**first, "AAAAAAAA");
    EXPECT_EQ(cache.read(path, 1024)->get(), first->get()) << "a settled file is answered from memory";

    change.apply(folder, path);
    // Read as root, a file without permissions is still readable.
    if (std::string(change.name) == "made unreadable" && ::geteuid() == 0) continue;
    const auto after = cache.read(path, 1024);
    if (!change.expected) {
      EXPECT_FALSE(after);
      // The failed read must also drop the old bytes, not just hold them back.
      EXPECT_EQ(cache.kept_bytes(), 0u);
      continue;
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(**after, change.expected);
    // Read once more, so that an answer kept from the read before is checked as well.
    EXPECT_EQ(**cache.read(path, 1024), change.expected);
  }
}

TEST(SmallFileCache, AFreshOrLargeFileIsReadEachTimeAndNonePastItsBoundIsAnswered) {
  Folder folder;
  SmallFileCache cache({.total_bytes = 1u << 20, .file_bytes = 4096});
  const std::string fresh = (folder.dir / "fresh.jpg").string();
  std::ofstream(fresh, std::ios::binary) << "just made";
  // Both results live until the comparison ends, so the second cannot reuse the first one's
  // address.
  EXPECT_NE(cache.read(fresh, 1024)->get(), cache.read(fresh, 1024)->get()) << "changed less than a second ago";

  const std::string large = folder.settled("large.jpg", std::string(5000, 'x'));
  // 5000 bytes are over the 4096 a kept file may have but under the caller's 8192, so the file is
  // answered and not kept.
  EXPECT_NE(cache.read(large, 8192)->get(), cache.read(large, 8192)->get()) << "larger than a kept file may be";
  EXPECT_EQ(cache.kept_bytes(), 0u);

  const std::string small = folder.settled("small.jpg", std::string(100, 's'));
  ASSERT_TRUE(cache.read(small, 1024));
  // The caller's limit holds for kept bytes too: 100 is more than 99.
  EXPECT_FALSE(cache.read(small, 99)) << "kept, but larger than this caller takes";
  EXPECT_FALSE(cache.read((folder.dir / "missing.jpg").string(), 1024));
  EXPECT_FALSE(cache.read(folder.dir.string(), 1024)) << "a folder";
}

TEST(SmallFileCache, StaysWithinItsBoundAndKeepsTheFileUsedLast) {
  Folder folder;
  // Room for 65536 / 2048 = 32 files, while the loop reads 200.
  constexpr std::size_t kBound = 64u << 10, kFileBytes = 2048;
  SmallFileCache cache({.total_bytes = kBound, .file_bytes = kFileBytes});
  const std::string used = folder.settled("used.jpg", std::string(kFileBytes, 'u'));
  const auto first_used = cache.read(used, kFileBytes);
  std::vector<std::string> paths;
  std::vector<const std::string*> first_reads;
  std::vector<SmallFileCache::Bytes> held;  // so that an address is never reused by a later read
  for (int i = 0; i < 200; ++i) {
    // The letter follows the index, 27 giving 'b', so bytes answered for a neighbouring file would
    // show.
    paths.push_back(folder.settled(std::to_string(i) + ".jpg", std::string(kFileBytes, char('a' + i % 26))));
    held.push_back(*cache.read(paths.back(), kFileBytes));
    first_reads.push_back(held.back().get());
    // The bytes in held stay alive after the cache lets them go; the bound covers what the cache
    // keeps, not what callers hold.
    EXPECT_LE(cache.kept_bytes(), kBound);
    // Reading this file after each new one keeps it the most recently used, so the others must
    // make room.
    EXPECT_EQ(cache.read(used, kFileBytes)->get(), first_used->get()) << "after file " << i;
  }
  std::size_t still_kept = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto again = cache.read(paths[i], kFileBytes);
    EXPECT_EQ(**again, std::string(kFileBytes, char('a' + i % 26)));
    // The address matches only if the bytes from the first pass were never dropped.
    if (again->get() == first_reads[i]) ++still_kept;
  }
  // One of the 32 places belongs to used.jpg, so at most 31 first reads can have survived.
  EXPECT_LT(still_kept, kBound / kFileBytes);
}

}  // namespace
}  // namespace lumivora::shell::small_file_cache_cases
