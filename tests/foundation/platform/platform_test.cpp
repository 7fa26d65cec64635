/*
 * Exercises the file and memory helpers against the real system: file identity, atomic
 * replacement, path rules, application folders and the reuse of large buffers. File tests each
 * work inside their own temporary folder, which is removed when the test ends, even after a failed
 * assertion. The buffer tests depend on state held between calls, since what one call keeps a
 * later one hands out, so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/absolute_path.h"
#include "platform/atomic_replace.h"
#include "platform/file_identity.h"
#include "platform/known_folders.h"
#include "platform/large_buffer.h"

namespace platform_cases {

namespace fs = std::filesystem;
using namespace lumivora::platform;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumivora-platform-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next step looks at it.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(FileIdentity, FollowsTheFileAcrossARenameAndTellsFilesApart) {
  TempDir dir;
  write_text(dir.path / "a.jpg", "a");
  write_text(dir.path / "b.jpg", "b");
  auto before = file_identity(dir.path / "a.jpg");
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(before->known);
  fs::rename(dir.path / "a.jpg", dir.path / "moved.jpg");
  // The identity belongs to the file and not to its path, so it stays equal under the new name.
  EXPECT_EQ(file_identity(dir.path / "moved.jpg").value(), *before);
  EXPECT_NE(file_identity(dir.path / "b.jpg").value(), *before);
}

TEST(FileIdentity, RefusesMissingFilesAndFoldersAndFollowsLinks) {
  TempDir dir;
  write_text(dir.path / "real.jpg", "x");
  fs::create_symlink(dir.path / "real.jpg", dir.path / "link.jpg");
  EXPECT_FALSE(file_identity(dir.path / "missing.jpg").has_value());
  // A folder exists but is still refused: only files have an identity here.
  EXPECT_FALSE(file_identity(dir.path).has_value());
  // The link is resolved to its target, so both names give one identity.
  EXPECT_EQ(file_identity(dir.path / "link.jpg").value(), file_identity(dir.path / "real.jpg").value());
}

TEST(AtomicReplace, ReplacesAnExistingFileOrMovesIntoAFreeName) {
  TempDir dir;
  write_text(dir.path / "new", "fresh");
  write_text(dir.path / "dest", "old");
  ASSERT_TRUE(replace_file_atomically(dir.path / "new", dir.path / "dest").has_value());
  EXPECT_EQ(read_text(dir.path / "dest"), "fresh");
  // The source name must be gone: the file is moved, not copied.
  EXPECT_FALSE(fs::exists(dir.path / "new"));

  write_text(dir.path / "other", "moved");
  ASSERT_TRUE(replace_file_atomically(dir.path / "other", dir.path / "free").has_value());
  EXPECT_EQ(read_text(dir.path / "free"), "moved");
}

TEST(AtomicReplace, AFailedReplaceLeavesTheSourceInPlace) {
  TempDir dir;
  write_text(dir.path / "src", "keep");
  // The parent folder of the destination does not exist, so the move cannot happen and the source
  // must keep its content.
  auto result = replace_file_atomically(dir.path / "src", dir.path / "no-such-folder" / "dest");
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(read_text(dir.path / "src"), "keep");
}

TEST(AtomicWrite, WritesWholeFilesAndLeavesNoTemporaryBehind) {
  TempDir dir;
  const std::string text = "derivative bytes";
  // The span only borrows the bytes of text, which has to outlive both writes.
  std::span bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  ASSERT_TRUE(write_file_atomically(dir.path / "out.jpg", bytes).has_value());
  // A shorter write over a longer file must leave no old tail: the result is the four bytes
  // "deri".
  ASSERT_TRUE(write_file_atomically(dir.path / "out.jpg", bytes.first(4)).has_value());
  EXPECT_EQ(read_text(dir.path / "out.jpg"), "deri");
  // Exactly one entry in the folder shows that no temporary file was left after two writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
  EXPECT_FALSE(write_file_atomically(dir.path / "missing" / "out.jpg", bytes).has_value());
}

TEST(AbsolutePath, NormalisesAndRefusesBadInput) {
  // The dot is dropped, .. removes b, and the trailing slash goes, leaving /a/c.
  EXPECT_EQ(absolute_path("/a/./b/../c/").value(), "/a/c");
  EXPECT_EQ(absolute_path("/").value(), "/");
  EXPECT_EQ(absolute_path("").error(), "cannot make an empty path absolute");
  // The explicit length keeps the NUL inside the string; built from the literal alone it would end
  // at "a" and be accepted as relative.
  EXPECT_FALSE(absolute_path(std::string("a\0b", 3)).has_value());
  EXPECT_EQ(absolute_path("rel").value(), (fs::current_path() / "rel").string());
}

TEST(PathIsWithin, ComparesWholeComponents) {
  struct Case {
    const char* child;
    const char* folder;
    bool inside;
  };
  // A plain prefix test would place /a/bc inside /a/b. A folder counts as inside itself, its
  // parent does not, and the root contains every absolute path.
  for (auto c : {Case{"/a/b", "/a/b", true}, Case{"/a/b/c.jpg", "/a/b", true}, Case{"/a/bc/d.jpg", "/a/b", false},
                 Case{"/a", "/a/b", false}, Case{"/x.jpg", "/", true}}) {
    EXPECT_EQ(path_is_within(c.child, c.folder), c.inside) << c.child << " in " << c.folder;
  }
}

TEST(KnownFolders, UseXdgFoldersAndFallBackToHome) {
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  ::setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
  ::setenv("HOME", "/home/u", 1);
  // The relative cache setting is ignored, so the cache falls back to .cache under HOME. The
  // variables are not restored, so later tests in this process see them too.
  auto folders = known_folders().value();
  EXPECT_EQ(folders.app_data, "/srv/data/app.lumivora.desktop");
  EXPECT_EQ(folders.app_cache, "/home/u/.cache/app.lumivora.desktop");
}

TEST(LargeBuffers, KeptBuffersAreReusedSmallestFitFirstAndBounded) {
  constexpr std::size_t mb = std::size_t{1} << 20;
  // Fills only half of the reserved room, so capacity and length differ and a mix-up between them
  // would show.
  auto written = [](std::size_t room) {
    std::string b;
    b.reserve(room);
    b.assign(room / 2, 'x');
    return b;
  };
  std::string two = written(2 * mb), four = written(4 * mb), three = written(3 * mb);
  // Moving a string of this size hands over its heap block, so the address recorded here
  // identifies the buffer after it is kept and taken again.
  const char* four_data = four.data();
  const char* three_data = three.data();
  const std::size_t four_room = four.capacity(), three_room = three.capacity();
  keep_large_buffer(std::move(two));
  keep_large_buffer(std::move(four));
  keep_large_buffer(std::move(three));  // displaces the 2 MB one: two places

  // A request larger than every kept buffer gets new room and leaves them kept.
  auto fresh = large_buffer(5 * mb);
  EXPECT_GE(fresh.capacity(), 5 * mb);
  EXPECT_TRUE(fresh.empty());

  // The smallest that fits: the 3 MB one, not the displaced 2 MB one.
  auto first = large_buffer(mb);
  EXPECT_EQ(first.data(), three_data);
  EXPECT_EQ(first.capacity(), three_room);
  EXPECT_TRUE(first.empty());
  // Written over end to end after its pages were lazily freed.
  first.assign(first.capacity(), 'y');
  EXPECT_EQ(first.find_first_not_of('y'), std::string::npos);

  auto second = large_buffer(mb);
  // The 3 MB buffer is still held by first, so the 4 MB one is the only kept buffer left to give.
  EXPECT_EQ(second.data(), four_data);
  EXPECT_EQ(second.capacity(), four_room);

  // A small request never takes a kept buffer.
  keep_large_buffer(std::move(second));
  EXPECT_LT(large_buffer(64 * 1024).capacity(), four_room);
  // The small request in between left the kept buffer where it was.
  EXPECT_EQ(large_buffer(mb).data(), four_data);
}

TEST(LargeBuffers, BodyBuffersAreKeptApartFromRepliesForBodiesOfAboutTheSameSize) {
  constexpr std::size_t mb = std::size_t{1} << 20;
  auto body = large_body_buffer(9 * mb + 5);
  ASSERT_GE(body.capacity(), 9 * mb + 5);
  body.assign(9 * mb + 5, 'b');
  const char* data = body.data();
  keep_large_body_buffer(std::move(body));
  EXPECT_NE(large_buffer(mb).data(), data) << "a reply never takes a kept body";
  // The next batch, a little larger, takes the same buffer, empty and written over whole.
  auto next = large_body_buffer(10 * mb - 1);
  // The first request was for 9 MB and 5 bytes, yet its buffer serves one for 10 MB less a byte.
  // That works only because bodies are given spare room beyond what is asked.
  EXPECT_EQ(next.data(), data);
  EXPECT_TRUE(next.empty());
  next.assign(10 * mb - 1, 'c');
  EXPECT_EQ(next.find_first_not_of('c'), std::string::npos);
  EXPECT_LT(large_body_buffer(64 * 1024).capacity(), kKeptBufferMin) << "a small body takes no kept buffer";
}

}  // namespace platform_cases
