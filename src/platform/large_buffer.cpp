#include "platform/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace lumivora::platform {

namespace {

// The whole pages of [data, data + bytes), or an empty range.
std::pair<std::uintptr_t, std::uintptr_t> whole_pages(void* data, std::size_t bytes, std::uintptr_t page) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + bytes) & ~(page - 1);
  return {first, std::max(first, last)};
}

struct KeptBuffers {
  std::mutex mutex;
  std::array<std::string, kKeptBuffers> buffers;  // a free place holds an empty string
};

KeptBuffers& kept_buffers() {
  // Never destroyed: replies are handed back from threads that may outlive
  // static destruction at exit.
  static auto* kept = new KeptBuffers;
  return *kept;
}

// Only the string's own bytes are advised, whole pages inward, so the
// allocator's bookkeeping beside them is never touched.
void free_lazily(std::string& buffer) {
  const auto [first, last] =
      whole_pages(buffer.data(), buffer.capacity(), static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_FREE);
}

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  const auto [first, last] = whole_pages(data, bytes, std::uintptr_t{2} << 20);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string large_buffer(std::size_t at_least) {
  std::string out;
  if (at_least >= kKeptBufferMin) {
    auto& kept = kept_buffers();
    std::lock_guard lock(kept.mutex);
    std::string* best = nullptr;
    for (auto& b : kept.buffers)
      if (b.capacity() >= at_least && (!best || b.capacity() < best->capacity())) best = &b;
    if (best) out.swap(*best);
  }
  out.reserve(at_least);
  return out;
}

void keep_large_buffer(std::string&& buffer) {
  std::string handed = std::move(buffer);
  if (handed.capacity() < kKeptBufferMin || handed.capacity() > kKeptBufferMax) return;
  handed.clear();
  free_lazily(handed);
  auto& kept = kept_buffers();
  std::lock_guard lock(kept.mutex);
  auto smallest = std::min_element(kept.buffers.begin(), kept.buffers.end(),
                                   [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
  // The displaced buffer is freed after the lock is let go.
  if (smallest->capacity() < handed.capacity()) smallest->swap(handed);
}

}  // namespace lumivora::platform
