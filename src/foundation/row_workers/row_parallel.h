#pragma once
// Fills an output made of rows chunk by chunk on the process's row-worker
// pool. Every row is written by exactly one worker from inputs no worker
// writes, so the result never depends on the worker count.
#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>

namespace lumivora::row_workers {

// The machine's available parallelism capped at 16 (4 when it cannot be told).
unsigned row_worker_count();
// The same capped at 32: the lens stitcher's pulled workers.
unsigned parallel_worker_count();
// ceil(rows / workers), at least 1.
std::size_t rows_per_worker(std::size_t rows, unsigned workers);

// A borrowed chunk body: valid only for the run_chunks call it is passed to.
class ChunkBody {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, ChunkBody>)
      ChunkBody(F&& body)  // NOLINT: made implicitly from any callable
      : body_(const_cast<void*>(static_cast<const void*>(&body))),
        call_([](void* b, std::size_t i) { (*static_cast<std::remove_reference_t<F>*>(b))(i); }) {}
  void operator()(std::size_t index) const { call_(body_, index); }

 private:
  void* body_;
  void (*call_)(void*, std::size_t);
};

// Calls body(i) for every i in [0, count) on the pool's threads, the caller
// among them, at most `width` at once (0: as many as the pool holds). The pool
// is started on the first call and kept; calls from several threads share it,
// and each waits for its own chunks only. Once a chunk fails no further chunk
// is started, and the failure of the lowest failed index is rethrown here.
void run_chunks(std::size_t count, ChunkBody body, unsigned width = 0);

// run_chunks for a caller across a C boundary (the photo engine's row
// runner): block(context, i) answers 0 for a failed chunk, after which no
// further chunk runs its block.
void run_blocks_across_c(std::size_t count, int (*block)(void* context, std::size_t index), void* context,
                         unsigned width) noexcept;

// step(row, y) fills output row y (a span of `row_length` elements); the
// rows are handed out `rows_per_worker` at a time.
template <class T, class Step>
void run_rows_in_parallel(std::span<T> output, std::size_t row_length, std::size_t rows_per_worker, Step&& step) {
  const std::size_t chunk = rows_per_worker * row_length;
  if (chunk == 0 || output.empty()) return;
  run_chunks((output.size() + chunk - 1) / chunk, [&](std::size_t index) {
    const std::size_t start = index * chunk;
    auto part = output.subspan(start, std::min(chunk, output.size() - start));
    const std::size_t rows = part.size() / row_length;
    for (std::size_t r = 0; r < rows; ++r) step(part.subspan(r * row_length, row_length), index * rows_per_worker + r);
  });
}

}  // namespace lumivora::row_workers
