// Splits the rows of an image into contiguous blocks, one per worker thread.
// Each row is computed by exactly one thread from inputs no thread writes, so
// the result does not depend on the thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace lumivora::photo_engine {

// 0 means one thread per hardware thread.
unsigned resolve_thread_count(unsigned requested);

struct RowBlock {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// Disjoint blocks covering 0..rows, at most one per thread (and none smaller
// than 16 rows unless the image is).
std::vector<RowBlock> split_rows(std::uint32_t rows, unsigned threads);

// Calls body(block index) for every block on the row-worker pool the program
// handed in (photo_engine/row_runner.h; without one, on the caller), at most
// `threads` at once (0: as many as the pool holds), the caller among them.
// After a failure no further block starts; the failure is rethrown once the
// running blocks have ended.
void run_row_blocks(std::size_t blocks, const std::function<void(std::size_t)>& body, unsigned threads = 0);

// Both together: body(first_row, end_row) for every block.
void for_each_row_block(std::uint32_t rows, unsigned threads,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body);

}  // namespace lumivora::photo_engine
