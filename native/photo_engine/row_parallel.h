// Splits the rows of an image into contiguous blocks, one per worker thread.
// Each row is computed by exactly one thread from inputs no thread writes, so
// the result does not depend on the thread count.
#pragma once

#include <cstdint>
#include <functional>

namespace lumivora::photo_engine {

// 0 means one thread per hardware thread.
unsigned resolve_thread_count(unsigned requested);

// Calls body(first_row, end_row) for disjoint blocks covering 0..rows.
void for_each_row_block(std::uint32_t rows, unsigned threads,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body);

}  // namespace lumivora::photo_engine
