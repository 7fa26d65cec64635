// Freed picture memory goes back to the system when an editor closes: the
// allocator keeps the pages of freed blocks below a block still in use, which
// is how a render's row buffers are left behind in a worker's arena.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "photo_edit/memory_release.h"

namespace edit_test::memory_release_cases {
namespace {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(MemoryRelease, FreedBlocksBelowALiveOneLeaveTheProcess) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks apart from the system allocator's arenas";
#endif
  constexpr std::size_t kBlock = 64 * 1024, kBlocks = 2048;  // 128 MiB in blocks the heap holds
  std::vector<char*> blocks;
  char* pinned = nullptr;
  // On a thread of its own, as a render's worker: its own arena.
  std::thread([&] {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
      std::fill_n(blocks.back(), kBlock, char(1));
    }
    pinned = static_cast<char*>(std::malloc(kBlock));
    pinned[0] = 1;
    for (char* b : blocks) std::free(b);
  }).join();
  const std::size_t kept = resident_bytes();
  lumivora::photo_edit::release_freed_pixels();
  const std::size_t after = resident_bytes();
  std::free(pinned);
  EXPECT_GT(kept, after + 64 * 1024 * 1024) << "kept " << kept << " bytes, " << after << " after the release";
}

}  // namespace
}  // namespace edit_test::memory_release_cases
