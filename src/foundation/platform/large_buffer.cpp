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

// A free place holds an empty string.
template <std::size_t N>
struct KeptBuffers {
  std::mutex mutex;
  std::array<std::string, N> buffers;
};

// Never destroyed: buffers are handed back from threads that may outlive
// static destruction at exit.
KeptBuffers<kKeptBuffers>& kept_replies() {
  static auto* kept = new KeptBuffers<kKeptBuffers>;
  return *kept;
}
KeptBuffers<kKeptBodies>& kept_bodies() {
  static auto* kept = new KeptBuffers<kKeptBodies>;
  return *kept;
}

// Only the string's own bytes are advised, whole pages inward, so the
// allocator's bookkeeping beside them is never touched.
void free_lazily(std::string& buffer) {
  const auto [first, last] =
      whole_pages(buffer.data(), buffer.capacity(), static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_FREE);
}

// The smallest kept buffer that fits, else an empty string.
template <std::size_t N>
std::string take_kept(KeptBuffers<N>& kept, std::size_t at_least) {
  std::string out;
  std::lock_guard lock(kept.mutex);
  std::string* best = nullptr;
  for (auto& b : kept.buffers)
    if (b.capacity() >= at_least && (!best || b.capacity() < best->capacity())) best = &b;
  if (best) out.swap(*best);
  return out;
}

template <std::size_t N>
void keep(KeptBuffers<N>& kept, std::string&& buffer, std::size_t most, bool lazily) {
  std::string handed = std::move(buffer);
  if (handed.capacity() < kKeptBufferMin || handed.capacity() > most) return;
  handed.clear();
  if (lazily) free_lazily(handed);
  std::lock_guard lock(kept.mutex);
  auto smallest =
      std::min_element(kept.buffers.begin(), kept.buffers.end(),
                       [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
  // The displaced buffer is freed after the lock is let go.
  if (smallest->capacity() < handed.capacity()) smallest->swap(handed);
}

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
  const auto [first, last] = whole_pages(data, bytes, std::uintptr_t{2} << 20);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string large_buffer(std::size_t at_least) {
  std::string out;
  if (at_least >= kKeptBufferMin) out = take_kept(kept_replies(), at_least);
  out.reserve(at_least);
  return out;
}

void keep_large_buffer(std::string&& buffer) { keep(kept_replies(), std::move(buffer), kKeptBufferMax, true); }

std::string large_body_buffer(std::size_t at_least) {
  if (at_least < kKeptBufferMin) return {};
  std::string out = take_kept(kept_bodies(), at_least);
  if (out.capacity() >= at_least) return out;
  // Rounded up, so that bodies of about the same size take each other's buffers.
  constexpr std::size_t kStep = std::size_t{2} << 20;
  out.reserve((at_least + kStep - 1) / kStep * kStep);
  advise_huge_pages(out.data(), out.capacity());
  return out;
}

void keep_large_body_buffer(std::string&& buffer) { keep(kept_bodies(), std::move(buffer), kKeptBodyMax, false); }

}  // namespace lumivora::platform
